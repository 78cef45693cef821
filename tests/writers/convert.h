// Writer tests: one item of an in-memory archive converted and decoded in one call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_archive.h"
#include "support/msg_reader.h"
#include "support/writer_harness.h"

namespace writertest {

struct Converted {
    olmtest::WriterRun run;
    std::vector<uint8_t> bytes;
    olmtest::msg::Msg msg;
};

// Converts item `item` of entry `entry` into memory and decodes the output.
Converted Convert(olmtest::MemoryArchive& archive, uint32_t entry, uint32_t item = 1);

// An archive of one XML member (and further members, e.g. attachments) converted at item 1.
Converted ConvertXml(const std::string& memberName, const std::string& xml,
                     const std::vector<std::pair<std::string, std::string>>& others = {}, uint32_t item = 1);

// One e-mail whose <email> element holds children (given as XML).
Converted ConvertEmail(const std::string& children,
                       const std::vector<std::pair<std::string, std::string>>& others = {});

// The UTF-16LE bytes of ASCII/UTF-8 text.
std::vector<uint8_t> Utf16(const std::string& utf8);

}  // namespace writertest
