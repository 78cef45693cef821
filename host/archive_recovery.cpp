// olmhost: scanning local headers when the zip directory is cut off or unreadable.
#include "host/archive_recovery.h"
#include "host/file_bytes.h"
#include "host/zip_records.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace olmhost {

namespace {

using namespace zip;

// This and the archive extra data signature, like the directory's own records, stand after the
// last member, so meeting either ends the walk over local headers.
constexpr uint32_t kDigitalSignature = 0x05054b50;
constexpr uint32_t kArchiveExtraData = 0x08064b50;
constexpr uint32_t kDescriptor = 0x08074b50;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// 64 KiB, used both for each read of compressed input and for each round of inflated output.
constexpr size_t kChunk = 1u << 16;

using bytes::Le16;
using bytes::Le32;
using bytes::Le64;
using bytes::ReadAt;

std::string At(uint64_t offset) { return "at byte " + std::to_string(offset); }

// Walks a file member by member from its local headers, adding what it finds to out->entries. A
// method that returns nullopt has stopped for one of two reasons, and io_failed tells them apart:
// a failed read, with *error set, or data the scan cannot get past, explained by out->end or the
// entry's damage.
struct Scanner {
    int fd;
    uint64_t file_size;
    Recovery *out;
    std::string *error;
    bool io_failed = false;

    // A short count at the end of the file is a success here, so callers compare *got with what
    // they asked for.
    bool read(uint64_t offset, void *buffer, size_t n, size_t *got) {
        const int64_t r = ReadAt(fd, offset, buffer, n);
        if (r < 0) {
            *error = std::string("read failed ") + At(offset) + ": " + std::strerror(errno);
            // Kept as a flag because the callers' nullopt also means an ordinary end of the scan;
            // RecoverEntries checks it to give up instead of reporting a partial result.
            io_failed = true;
            return false;
        }
        *got = static_cast<size_t>(r);
        return true;
    }

    // Inflates the raw deflate stream at offset to find where it ends. Returns the compressed
    // size, with the uncompressed size and CRC-32; nullopt with *why when it is cut off or corrupt.
    std::optional<uint64_t> findDeflateEnd(uint64_t offset, uint64_t *size, uint32_t *crc, std::string *why) {
        z_stream z{};
        // Negative window bits select raw deflate, which is how zip stores it: no zlib header and
        // no trailing checksum.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
            *why = "cannot start inflating";
            return std::nullopt;
        }
        // The inflated bytes are only counted and checksummed, so sink is overwritten each round
        // and memory stays fixed whatever the member's size.
        std::vector<uint8_t> in(kChunk), sink(kChunk);
        uint64_t fed = 0;
        uint32_t sum = static_cast<uint32_t>(crc32(0, nullptr, 0));
        std::optional<uint64_t> result;
        for (;;) {
            if (z.avail_in == 0) {
                size_t got = 0;
                // On a failed read *why stays empty; io_failed carries the failure.
                if (!read(offset + fed, in.data(), in.size(), &got)) break;
                if (got == 0) {
                    *why = "its deflate data is cut off by the end of the file";
                    break;
                }
                fed += got;
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(got);
            }
            z.next_out = sink.data();
            z.avail_out = static_cast<uInt>(sink.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            // Done before rc is examined, since the call that returns Z_STREAM_END may also have
            // produced the last bytes.
            sum = static_cast<uint32_t>(crc32_z(sum, sink.data(), sink.size() - z.avail_out));
            if (rc == Z_STREAM_END) {
                *size = z.total_out;
                *crc = sum;
                // The last chunk usually runs past the stream, so the unused input is taken off:
                // with 65536 bytes fed and 65036 left over, the stream is 500 bytes long.
                result = fed - z.avail_in;
                break;
            }
            // Z_BUF_ERROR only means this call could make no progress; the next round offers a
            // fresh sink and, if the input is used up, more input.
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                *why = "corrupt deflate data, so its end cannot be found";
                break;
            }
        }
        inflateEnd(&z);
        return result;
    }

    // A member whose sizes follow its data: only a deflated one can be measured, by inflating it.
    // Returns the offset after the descriptor, or nullopt when the scan cannot go on.
    std::optional<uint64_t> measure(RecoveredEntry &entry, bool zip64, uint64_t data_offset) {
        EntryInfo &info = entry.info;
        // Nothing in stored bytes marks where they end, and encrypted bytes cannot be inflated, so
        // the next header's position is unknown and the scan stops here.
        if (info.method != kDeflated || info.encrypted) {
            info.damage = "its sizes follow its data and cannot be found without the zip directory";
            return std::nullopt;
        }
        uint64_t size = 0;
        uint32_t crc = 0;
        std::string why;
        const std::optional<uint64_t> compressed = findDeflateEnd(data_offset, &size, &crc, &why);
        if (!compressed) {
            info.damage = why;
            return std::nullopt;
        }
        info.size = size;
        info.compressed_size = *compressed;
        const uint64_t at = data_offset + *compressed;
        uint8_t d[24] = {};
        size_t got = 0;
        if (!read(at, d, sizeof d, &got)) return std::nullopt;
        // The descriptor's signature is optional and its sizes are 4 or 8 bytes; the layout
        // whose sizes agree with the data is the one written.
        const bool signed_ = got >= 4 && Le32(d) == kDescriptor;
        // The width suggested by the local header's ZIP64 field is tried first, then the other, as
        // that field does not settle which one was written.
        for (const bool wide : {zip64, !zip64}) {
            const size_t skip = signed_ ? 4 : 0;
            // The CRC takes 4 bytes and the two sizes 8 or 16, so a descriptor is 12 or 20 bytes,
            // or 16 or 24 with its signature; d holds the longest.
            const size_t length = skip + 4 + (wide ? 16 : 8);
            if (got < length) continue;
            const uint8_t *p = d + skip;
            const uint64_t c = wide ? Le64(p + 4) : Le32(p + 4);
            const uint64_t u = wide ? Le64(p + 12) : Le32(p + 8);
            if (c != *compressed || u != size) continue;
            info.crc = Le32(p);  // a mismatch with the data fails the member's last read
            return at + length;
        }
        // With no descriptor to confirm it, the entry keeps the CRC computed from the data, next
        // to the measured sizes.
        info.crc = crc;
        info.damage = got < 12 ? "its data descriptor is cut off by the end of the file"
                               : "its data descriptor does not match its data";
        return std::nullopt;
    }

    // One local header at offset. Returns the offset of what follows the member, or nullopt when
    // the scan ends here (out->end says why).
    std::optional<uint64_t> entry(uint64_t offset) {
        // The fixed part holds the lengths of the name and extra field that follow it. With its 30
        // bytes, a header at 0 with a 9-byte name and a 20-byte extra field has its data at 59.
        uint8_t h[kLocalFixed];
        size_t got = 0;
        if (!read(offset, h, sizeof h, &got)) return std::nullopt;
        if (got < sizeof h) {
            out->end = "a local header is cut off by the end of the file " + At(offset);
            return std::nullopt;
        }
        const uint16_t flags = Le16(h + 6);
        const uint16_t name_length = Le16(h + 26);
        const uint16_t extra_length = Le16(h + 28);
        RecoveredEntry e;
        e.name.resize(name_length);
        if (!read(offset + kLocalFixed, e.name.data(), name_length, &got)) return std::nullopt;
        if (got < name_length) {
            out->end = "a local header is cut off inside its name " + At(offset);
            return std::nullopt;
        }
        EntryInfo &info = e.info;
        info.method = Le16(h + 8);
        info.encrypted = (flags & kFlagEncrypted) != 0;
        info.crc = Le32(h + 14);
        uint64_t compressed = Le32(h + 18);
        uint64_t size = Le32(h + 22);
        const uint64_t extra_at = offset + kLocalFixed + name_length;
        const uint64_t data_offset = extra_at + extra_length;
        info.data_offset = data_offset;

        std::vector<uint8_t> extra(extra_length);
        if (!read(extra_at, extra.data(), extra.size(), &got)) return std::nullopt;
        // The name is complete by now, so the entry is still listed, with its damage, although its
        // data was never reached.
        if (got < extra.size()) {
            info.damage = "its local header is cut off by the end of the file";
            out->entries.push_back(std::move(e));
            out->end = "the file ends inside the local header of entry " + std::to_string(out->entries.size() - 1);
            return std::nullopt;
        }
        // The ZIP64 field holds the sizes whose 32-bit fields are saturated, in this order; a
        // local header should carry both, so a 16-byte field is read as both either way.
        bool zip64 = false;
        // Each extra field is a 2-byte id, a 2-byte length and that many bytes. The loop condition
        // keeps the subtraction below from wrapping, and a length that overruns the block ends the
        // walk with the sizes found so far.
        for (size_t k = 0; k + 4 <= extra.size();) {
            const uint16_t id = Le16(&extra[k]);
            const size_t length = Le16(&extra[k + 2]);
            if (length > extra.size() - k - 4) break;
            if (id == kZip64Extra) {
                const uint8_t *p = &extra[k + 4];
                size_t left = length;
                const bool both = left >= 16;
                // An 8-byte field with only the compressed size saturated skips this step, so p
                // still points at the compressed size. In a 16-byte field the uncompressed size is
                // stepped over even when its 32-bit value stands.
                if ((size == kMax32 || both) && left >= 8) {
                    if (size == kMax32) size = Le64(p);
                    p += 8, left -= 8;
                }
                if ((compressed == kMax32 || both) && left >= 8) {
                    if (compressed == kMax32) compressed = Le64(p);
                }
                zip64 = true;
            }
            k += 4 + length;
        }

        // The sizes in the header are not used in this case; measure fills them in from the data
        // and the descriptor.
        if ((flags & kFlagDescriptor) != 0) {
            const std::optional<uint64_t> next = measure(e, zip64, data_offset);
            // Pushed whether or not it was measured, so a damaged member keeps its place in the
            // list; the messages after a push use size() - 1 as this entry's number.
            out->entries.push_back(std::move(e));
            if (!next && out->end.empty())
                out->end = "entry " + std::to_string(out->entries.size() - 1) + " cannot be measured";
            return next;
        }
        info.size = size;
        info.compressed_size = compressed;
        // Still saturated after the extra field was searched, so the real size is unknown and the
        // next header cannot be located.
        if (compressed == kMax32 || size == kMax32) {
            info.damage = "its local header has no ZIP64 sizes";
            out->entries.push_back(std::move(e));
            out->end = "the sizes of entry " + std::to_string(out->entries.size() - 1) + " are unknown";
            return std::nullopt;
        }
        // The name and extra field were read in full, so data_offset is not past the end and the
        // subtraction cannot wrap. With data at 100 in a 150-byte file, 50 compressed bytes fit
        // and 51 are cut. A cut entry keeps its declared sizes and gets no damage text, as its
        // bytes up to the cut can be read.
        if (compressed > file_size - data_offset) {
            info.cut = true;
            out->entries.push_back(std::move(e));
            out->end = "the file ends inside the data of entry " + std::to_string(out->entries.size() - 1);
            return std::nullopt;
        }
        out->entries.push_back(std::move(e));
        return data_offset + compressed;
    }
};

}  // namespace

// Returns true even when the scan stops early: recovery->end then says where and why, and the
// entries found so far stand. False, with *error set, means a read failed or the file does not
// start with a local header; *recovery may then be partly filled.
bool RecoverEntries(int fd, uint64_t file_size, Recovery *recovery, std::string *error) {
    *recovery = Recovery{};
    Scanner scanner{fd, file_size, recovery, error};
    uint8_t first[4];
    size_t head = 0;
    if (!scanner.read(0, first, sizeof first, &head)) return false;
    if (head < sizeof first || Le32(first) != kLocalHeader) {
        *error = "not a zip archive (no zip directory, and no local header at its start)";
        return false;
    }
    uint64_t offset = 0;
    for (;;) {
        // Tested before reading, so a file ending exactly after a member is told apart from one
        // ending inside the next signature.
        if (offset == file_size) {
            recovery->end = recovery->entries.empty() ? "the file holds no entry"
                                                      : "the file ends right after entry " +
                                                            std::to_string(recovery->entries.size() - 1);
            break;
        }
        uint8_t sig[4];
        size_t got = 0;
        if (!scanner.read(offset, sig, sizeof sig, &got)) return false;
        // Fewer than 4 bytes give 0, which matches no signature, so the case falls through to the
        // message about the file's end.
        const uint32_t s = got == sizeof sig ? Le32(sig) : 0;
        if (s == kLocalHeader) {
            const std::optional<uint64_t> next = scanner.entry(offset);
            // Checked before next, because a failed read also returns nullopt and must not pass
            // for the end of the scan.
            if (scanner.io_failed) return false;
            if (!next) break;
            offset = *next;  // always past the fixed header, so the loop ends
            continue;
        }
        // The directory's records are only recognised, not parsed; finding one shows that the walk
        // got past the data of the last member listed.
        if (s == kCentralHeader || s == kEndRecord || s == kZip64EndRecord || s == kZip64Locator ||
            s == kDigitalSignature || s == kArchiveExtraData) {
            recovery->reached_directory = true;
            recovery->end = "the zip directory " + At(offset) + " is damaged or cut off";
        } else if (got < sizeof sig) {
            recovery->end = "the file ends " + At(offset) + " inside what follows entry " +
                            std::to_string(recovery->entries.size() - 1);
        } else {
            recovery->end = "no local header or zip directory " + At(offset);
        }
        break;
    }
    return true;
}

}  // namespace olmhost
