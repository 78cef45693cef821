// Test archives built member by member.
#include "support/olm_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "olmgen/xml_text.h"

namespace olmtest {

// Collects members in a list and turns them into zip bytes only when build runs. folder and file
// append a member; the damage switches go through last, which returns the newest member and throws
// std::logic_error when there is none or it is a folder, so each must follow the file it is meant
// for. The archive switches only set fields that build reads. writeTo and writeTemp store what
// build returns, and the free functions below make XML for member data.
OlmBuilder::Member& OlmBuilder::last() {
    if (members_.empty() || members_.back().isFolder) throw std::logic_error("no member to damage");
    return members_.back();
}

OlmBuilder& OlmBuilder::folder(std::string name) {
    members_.push_back({std::move(name), {}, true, olmgen::Method::Stored, {}});
    return *this;
}

OlmBuilder& OlmBuilder::file(std::string name, std::string data, olmgen::Method method) {
    members_.push_back({std::move(name), std::move(data), false, method, {}});
    return *this;
}

OlmBuilder& OlmBuilder::badCrc() {
    last().faults.badCrc = true;
    return *this;
}

OlmBuilder& OlmBuilder::claimMoreBytes(std::uint64_t n) {
    // Shares sizeDelta with leaveBytesPastEnd, so the later of the two calls on a member wins.
    last().faults.sizeDelta = static_cast<std::int64_t>(n);
    return *this;
}

OlmBuilder& OlmBuilder::leaveBytesPastEnd(std::uint64_t n) {
    // The cast comes before the minus so that the negation is signed: 3 becomes -3, not a huge
    // unsigned number.
    last().faults.sizeDelta = -static_cast<std::int64_t>(n);
    return *this;
}

OlmBuilder& OlmBuilder::claimSize(std::uint64_t size) {
    last().faults.declaredUncompressed = size;
    return *this;
}

OlmBuilder& OlmBuilder::withoutUtf8Flag() {
    last().faults.utf8Flag = false;
    return *this;
}

OlmBuilder& OlmBuilder::classicZip() {
    zip64_ = false;
    return *this;
}

OlmBuilder& OlmBuilder::truncateTo(std::uint64_t size) {
    truncateTo_ = size;
    return *this;
}

OlmBuilder& OlmBuilder::truncateBy(std::uint64_t n) {
    truncateBy_ = n;
    return *this;
}

std::string OlmBuilder::build(std::vector<olmgen::ZipEntryInfo>* index) const {
    olmgen::MemorySink sink;
    olmgen::ZipWriter::Settings settings;
    settings.zip64 = zip64_;
    settings.keepIndex = true;
    olmgen::ZipWriter zip(sink, settings);
    for (const auto& m : members_) {
        if (m.isFolder) zip.addFolder(m.name);
        else zip.addFile(m.name, m.data, m.method, m.faults);
    }
    zip.finish();
    // Taken before the cuts below, so an entry may lie beyond the end of the returned bytes.
    if (index) *index = zip.entries();
    std::string bytes = sink.take();
    // truncateTo is applied first and truncateBy to what is left: 1000 bytes with 600 and 50 give
    // 550. The default of UINT64_MAX cuts nothing.
    if (truncateTo_ < bytes.size()) bytes.resize(truncateTo_);
    // The min stops the subtraction from wrapping; dropping more bytes than there are gives an
    // empty string.
    bytes.resize(bytes.size() - std::min<std::uint64_t>(truncateBy_, bytes.size()));
    return bytes;
}

void OlmBuilder::writeTo(const std::string& path) const { writeFile(path, build()); }

std::string OlmBuilder::writeTemp(std::string_view stem) const {
    std::string path = tempPath(stem, ".olm");
    writeTo(path);
    return path;
}

std::string textElem(std::string_view name, std::string_view text) { return olmgen::xml::textElement(name, text); }

std::string elem(std::string_view name, std::string_view innerXml) { return olmgen::xml::element(name, {}, innerXml); }

std::string addressElem(std::string_view tag, std::string_view address, std::string_view name, std::string_view type) {
    olmgen::xml::Attrs attrs;
    // Only the appointmentAttendee tag gets the calendar attribute names; other tags get the
    // contact ones.
    const bool calendar = tag == "appointmentAttendee";
    if (!address.empty())
        attrs.emplace_back(calendar ? "OPFCalendarAttendeeAddress" : "OPFContactEmailAddressAddress", std::string(address));
    if (!name.empty())
        attrs.emplace_back(calendar ? "OPFCalendarAttendeeName" : "OPFContactEmailAddressName", std::string(name));
    if (!type.empty())
        attrs.emplace_back(calendar ? "OPFCalendarAttendeeType" : "OPFContactEmailAddressType", std::string(type));
    return olmgen::xml::element(tag, std::move(attrs));
}

std::string itemsFile(std::string_view root, const std::vector<std::string>& items) {
    std::string inner;
    for (const auto& i : items) inner += i;
    return olmgen::xml::element(root, {{"elementCount", std::to_string(items.size())}}, inner);
}

std::string emailFile(std::string_view childrenXml) { return itemsFile("emails", {elem("email", childrenXml)}); }

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close so that a failed flush counts too; a failed open is also caught here.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace olmtest
