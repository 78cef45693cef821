// Small archives built member by member for tests, with switches for the damage that bad-input
// tests need. Uses the generator's zip writer, so the container quirks of real exports are there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "olmgen/zip_writer.h"
#include "support/output_files.h"

namespace olmtest {

class OlmBuilder {
public:
    // A folder entry; add the same one twice to get the repeated entries of real exports.
    OlmBuilder& folder(std::string name);
    // A member with these exact bytes. Names are taken as raw bytes: "..", absolute paths,
    // backslashes, non-UTF-8 and duplicates are all allowed.
    OlmBuilder& file(std::string name, std::string data, olmgen::Method method = olmgen::Method::Stored);

    // Damage to the member added last.
    OlmBuilder& badCrc();                            // stored CRC-32 does not match the data
    OlmBuilder& claimMoreBytes(std::uint64_t n);     // declared size n bytes larger than the data
                                                     // (the member is cut short inside an intact archive)
    OlmBuilder& leaveBytesPastEnd(std::uint64_t n);  // declared size n bytes smaller; the CRC
                                                     // covers the declared part, the rest follows it
    OlmBuilder& claimSize(std::uint64_t size);       // declared uncompressed size, whatever the data
    OlmBuilder& withoutUtf8Flag();                   // name not flagged as UTF-8

    // Whole-archive switches.
    OlmBuilder& classicZip();                        // no ZIP64 records (real exports always have them)
    OlmBuilder& truncateTo(std::uint64_t size);      // cut the finished archive to this many bytes
    OlmBuilder& truncateBy(std::uint64_t n);         // drop the last n bytes

    // The archive bytes; `index` receives where each entry lies (before any truncation).
    std::string build(std::vector<olmgen::ZipEntryInfo>* index = nullptr) const;
    // Writes the archive to a fresh file in the temporary folder and returns its path.
    std::string writeTemp(std::string_view stem = "fixture") const;
    void writeTo(const std::string& path) const;

private:
    struct Member {
        std::string name;
        std::string data;
        bool isFolder = false;
        olmgen::Method method = olmgen::Method::Stored;
        olmgen::MemberFaults faults;
    };
    Member& last();

    std::vector<Member> members_;
    bool zip64_ = true;
    std::uint64_t truncateTo_ = UINT64_MAX;
    std::uint64_t truncateBy_ = 0;
};

// XML in the archive's own forms.
// <name xml:space="preserve">escaped text</name>
std::string textElem(std::string_view name, std::string_view text);
// <name xml:space="preserve">inner</name>, inner given as XML
std::string elem(std::string_view name, std::string_view innerXml);
// An address element such as <emailAddress ... OPFContactEmailAddressAddress=".."/>; empty parts are left out.
std::string addressElem(std::string_view tag, std::string_view address, std::string_view name = {},
                        std::string_view type = "0");
// <root xml:space="preserve" elementCount="N">items</root>, N = items.size()
std::string itemsFile(std::string_view root, const std::vector<std::string>& items);
// A one-e-mail member as real exports write it: <emails elementCount="1"><email>children</email></emails>
std::string emailFile(std::string_view childrenXml);

void writeFile(const std::string& path, std::string_view bytes);

}  // namespace olmtest
