// olmgen: writes realistic archives of any size, deterministically from a seed.
#pragma once

#include <cstdint>
#include <string>

#include "olmgen/zip_writer.h"

namespace olmgen {

// Layout, in member order: Categories.xml; Local/Address Book/ with Contacts.xml and Groups.xml;
// Local/Calendar/Calendar.xml; Local/Tasks/Tasks.xml; Local/Notes/Notes.xml (each aggregate one
// root with every item of its kind, "Accounts/" repeated between them); then the mail folders of
// mailFolders() under Local/ and Accounts/<account>/, each
// <root>/com.microsoft.__Messages/<folder>/ with its com.microsoft.__Attachments/ folder entry,
// every e-mail as message_NNNNN.xml preceded by its attachment members <message id>_NNNN.
// Every item depends only on the seed, its kind and its index.
struct Options {
    std::uint64_t seed = 1;
    std::uint64_t emails = 12;
    std::uint64_t contacts = 6;
    std::uint64_t events = 8;
    std::uint64_t tasks = 5;
    std::uint64_t notes = 3;
    std::uint64_t groups = 2;
    // When not 0, e-mails are added until the archive reaches about this many bytes, and the
    // count of e-mails above is ignored.
    std::uint64_t targetSize = 0;
    std::uint64_t bodySize = 1500;              // typical body text, bytes
    std::uint64_t attachmentSize = 24 * 1024;   // typical attachment, bytes
    unsigned attachmentPercent = 25;            // share of e-mails with attachments
    unsigned htmlPercent = 70;                  // share of e-mails with an HTML body
    bool deflate = false;                       // XML members deflated instead of stored
    // E-mails also in the rarer forms that mail readers must meet: HTML only, an empty or a very
    // long subject, a sender named with a quote and a comma, an inline image that the HTML
    // refers to by content id, an attachment whose member is missing. Drawn from a random stream
    // of their own, so the archive without them is unchanged.
    bool mailVariety = false;
};

// Counts that fit a total size: e-mails fill it, the other kinds grow with it.
Options optionsForSize(std::uint64_t targetSize);

struct Summary {
    std::uint64_t emails = 0;
    std::uint64_t contacts = 0;
    std::uint64_t events = 0;
    std::uint64_t tasks = 0;
    std::uint64_t notes = 0;
    std::uint64_t groups = 0;
    std::uint64_t attachments = 0;
    std::uint64_t entries = 0;   // zip entries, folder entries included
    std::uint64_t bytes = 0;
};

// Writes a whole archive to the sink. Throws std::runtime_error when the sink fails.
Summary generate(const Options& options, ByteSink& sink);
Summary generateFile(const Options& options, const std::string& path);
std::string generateInMemory(const Options& options, Summary* summary = nullptr);

}  // namespace olmgen
