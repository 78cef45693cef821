// msg: the writer interface and the base of every message writer (root storage, tag dispatch, progress, End).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halbase/wstring.h"
#include "olmfilter/olmfilter.h"
#include "msg/body_text.h"
#include "msg/named_properties.h"
#include "msg/property_streams.h"

class OLMXmlReader;
class OLMXmlTag;

// What the extraction driver drives: Begin once, Step until it returns 100, then End.
class OLMNodeWriter {
public:
    virtual ~OLMNodeWriter() = default;
    virtual int32_t Begin(OLMXmlReader& reader) = 0;
    virtual uint16_t Step(OLMXmlReader& reader) = 0;
    virtual uint16_t End(OLMXmlReader& reader) = 0;
    // Before Begin: write the compound file with 4096-byte sectors (version 4), for a message
    // that outgrew the 2 GB of the default layout. Writers of other outputs ignore it.
    virtual void UseVersion4() {}
    // The storage layer's code when the output failed (IO_E_NEEDS_VERSION_4: the message does
    // not fit the 512-byte layout and takes version 4), else 0.
    virtual int32_t OutputFailure() const { return 0; }
    // What the writer left out of an item it still writes (a date that is none, an attachment
    // whose member is missing), one line each; the driver hands them to the host as warnings.
    const std::vector<std::string>& Warnings() const { return warnings_; }

protected:
    OLMNodeWriter() = default;
    void Warn(std::string text) { warnings_.push_back(std::move(text)); }
    OLMNodeWriter(const OLMNodeWriter&) = delete;
    OLMNodeWriter& operator=(const OLMNodeWriter&) = delete;

private:
    std::vector<std::string> warnings_;
};

// Step result at the item's end tag; before it Step reports at most 99.
inline constexpr uint16_t kStepComplete = 100;
// Begin result when the root storage could not be created.
inline constexpr int32_t kBeginNoRootStorage = -1;
// End result when the named-property map could not be written.
inline constexpr uint16_t kEndFailed = 461;

// Exception codes of the writer base:
//   15 (kErrNamedProperty)  Begin: the item's first tag is missing or not in the tag map.
inline constexpr int32_t kErrItemTag = 15;
//   -1100  Step: the reader delivered no further tag before the item's end tag (a truncated or
//          broken member). The item is a failure; Step never returns 100 without the end tag.
inline constexpr int32_t kErrItemTruncated = -1100;
//   -1101  Step: Begin could not create the root storage, so there is nothing to write into.
inline constexpr int32_t kErrNoRootStorage = -1101;
//   -1102  End: closing the root compound file failed (the output is not a valid file).
inline constexpr int32_t kErrOutputFailed = -1102;
// Short writes throw kErrShortWrite (-15); storage creation throws IOCreate's code.

// {00020D0B-0000-0000-C000-000000000046}, the class id of a message root storage.
inline constexpr uint8_t kMessageClassId[16] = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Base of the message writers. An item writer registers its tag map and calls Begin, then
// SetMessageClass, and sets expectedTagCount_; it takes its own tags in HandleItemTag. Tags of
// type 0x0003, 0x001F and 0x0040 that it declines are written by HandleCommonTag under their id
// (so named-property tags, 0x8000 and up, must be taken and translated by HandleItemTag).
//
// Lifecycle: Begin creates the root storage (class id set) and __nameid_version1.0; Step writes
// value streams at once and queues fixed-size entries; End writes __properties_version1.0 and
// the name-id streams and closes the compound file. The destructor closes whatever is still
// open (after a failure), children before the root.
class OLMMsgWriter : public OLMNodeWriter {
public:
    // The request's output file object receives the message; it must outlive the writer.
    explicit OLMMsgWriter(const ExtractionRequest* request);
    ~OLMMsgWriter() override;

    // Creates the root storage on the request's output, sets the class id, opens the name-id
    // storage and reads the item's start tag. Returns 0, or -1 (kBeginNoRootStorage) when the
    // root storage cannot be created: nothing else is done and later calls touch no storage
    // (Step then throws kErrNoRootStorage, End returns 461). Throws 15 when the first tag is
    // missing, unknown or an end tag (no item there), and the IOCreate code when
    // __nameid_version1.0 cannot be created.
    int32_t Begin(OLMXmlReader& reader) override;
    // Reads one tag and hands a start tag to HandleTag. Returns 100 at the item's end tag, else
    // handled x 100 / expected capped at 99. Throws kErrItemTruncated when no tag can be read.
    uint16_t Step(OLMXmlReader& reader) override;
    // Writes the property stream and the name-id streams and closes the output. Returns 0, or
    // 461 when the writer has no root storage. Throws -15 on a short write of the name-id map and
    // kErrOutputFailed when the compound file could not be completed.
    uint16_t End(OLMXmlReader& reader) override;
    void UseVersion4() override { version4_ = true; }
    int32_t OutputFailure() const override;

    // The 32-byte top-level header: 0, 0, next recipient id, next attachment id, recipient
    // count, attachment count, 0, 0 (the base writes attachment count 0). Returns 0, or the code
    // of a short write (caught here).
    virtual int32_t WritePropertyHeader(IOObject* stream);
    // HandleItemTag, else HandleCommonTag; counts the tag as handled when either took it.
    virtual bool HandleTag(OLMXmlTag& tag, OLMXmlReader& reader);
    // Writes the element under its id taken as a property tag: 0x0003 decimal text, 0x001F text
    // into the value stream, 0x0040 ISO 8601 text (skipped when it is not a date). PidTagBody
    // (0x1000001F) and the HTML of PidTagHtml's id (0x10130102) go to the plain-text body
    // (OLMBodyText: plain text as it is, HTML markup as the text a reader sees); the HTML itself
    // is not written here. Other types are not taken. Returns true when the element was taken.
    virtual bool HandleCommonTag(OLMXmlTag& tag, OLMXmlReader& reader);
    // The item writer's own tags. Called only for start tags other than the item's, with the
    // reader just after the start tag. The base takes nothing.
    virtual bool HandleItemTag(OLMXmlTag& tag, OLMXmlReader& reader);
    // Writes the name-id streams; returns 0 (a short write throws -15).
    virtual int32_t WriteNamedPropertyMap(IOObject* root);
    // Queues {tag, 6, low, high} (see QueueProperty).
    virtual void AddProperty(uint32_t tag, uint32_t low, uint32_t high);

    // Queues a filled pair. Entries are written in queue order, one per property: a pair whose
    // property id is already queued replaces that entry in its place (the last value wins).
    void QueueProperty(const MsgPropPair& pair);
    // Queues a 64-bit value (a FILETIME, or a double's bits) low half first.
    void AddProperty64(uint32_t tag, uint64_t value) {
        AddProperty(tag, static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32));
    }
    // An empty value stream in the root storage, queued with size 0 / size 2 (skipped when the
    // stream cannot be created).
    void AddEmptyBinary(uint32_t tag);
    void AddEmptyString(uint32_t tag);
    // The class string and its fixed companions: empty PidTagRtfCompressed, PidTagMessageClass,
    // PidTagRtfInSync false, PidTagAccessLevel 0, PidTagAccess 2, PidTagStoreSupportMask,
    // PidTagInternetCodepage 65001 (the HTML body is UTF-8).
    void SetMessageClass(const vesk::WString& messageClass);
    // Writes the category list starting at the current tag as the multi-valued string named
    // "Keywords" (PS_PUBLIC_STRINGS), one value per child with an OPFCategoryCopyName attribute,
    // up to the end tag with listTagId. Queued even when empty. Short writes throw -15.
    void HandleCategories(OLMXmlReader& reader, int32_t listTagId);
    // The element's text as a FILETIME (0 for an empty element); nullopt, with a warning naming
    // the text, when it is not a date.
    std::optional<uint64_t> ReadDate(OLMXmlReader& reader);

    uint32_t GetNamedPropertyTag(uint32_t canonicalTag) { return namedProperties_.GetNamedPropertyTag(canonicalTag); }
    uint32_t GetNamedPropertyTagByName(const vesk::WString& name, uint16_t type) {
        return namedProperties_.GetNamedPropertyTagByName(name, type);
    }

    // The message root storage; null before Begin or when Begin failed.
    IOObject* rootStorage() const { return rootStorage_.get(); }
    const std::vector<MsgPropPair>& propertyQueue() const { return propertyQueue_; }
    NamedPropertyMap& namedProperties() { return namedProperties_; }

protected:
    // The output file object of the request (null without a request).
    OlmFileObject* outputFile() const;
    // The message's plain-text body; End finishes it (PidTagBody from HTML when no plain text came).
    OLMBodyText& bodyText() { return bodyText_; }

    NamedPropertyMap namedProperties_;
    // Numbers the next recipient storage (__recip_version1.0_#) and goes into the header.
    uint32_t recipientCount_ = 0;
    std::vector<MsgPropPair> propertyQueue_;
    // Bit (id mod 1024) set for each property id in propertyQueue_: queuing an id whose bit is
    // clear needs no search. A message queues tens of ids, so a bit that is set for another id
    // is rare, and 128 bytes cost each message less to clear than one bit for each of 65536 ids.
    std::array<uint64_t, 16> queuedIdBits_{};
    const ExtractionRequest* request_;
    ScopedIO rootStorage_;
    int32_t itemTagId_ = -1;
    uint32_t itemDepth_ = 0;
    // An item writer sets this to the number of rows of its tag map.
    uint32_t expectedTagCount_ = 1;
    uint32_t handledTagCount_ = 0;

private:
    void CloseAll() noexcept;

    OLMBodyText bodyText_{*this};

    bool version4_ = false;
    int32_t closeFailure_ = 0; // what closing the root returned
};
