// writers: the vocabulary of an "email" element, shared by every writer of e-mails (.msg, .eml, mbox).
#pragma once

#include <cstdint>

#include "olm/xml_reader.h"

// Ids of the e-mail tag map. Below 0x100 an id selects a handler; every other id is the
// property tag that the .msg writer writes the element as, which the other writers use as a name.
enum OLMMailTag : int32_t {
    OLMMailTagItem = 0,  // the "email" element itself
    OLMMailTagFrom = 1,
    OLMMailTagTo = 2,
    OLMMailTagCc = 3,
    OLMMailTagBcc = 4,
    OLMMailTagAttachments = 5,
    OLMMailTagWasSent = 6,
    OLMMailTagIsRead = 7,
    OLMMailTagCategories = 8,
};

inline constexpr uint32_t kMailTagBody = 0x1000001F;         // PidTagBody
inline constexpr uint32_t kMailTagFlagStatus = 0x10900003;   // PidTagFlagStatus
inline constexpr uint32_t kMailTagHtml = 0x10130102;         // PidTagHtml
inline constexpr uint32_t kMailTagInReplyTo = 0x1042001F;    // PidTagInReplyToId
inline constexpr uint32_t kMailTagMessageId = 0x1035001F;    // PidTagInternetMessageId
inline constexpr uint32_t kMailTagModDate = 0x30080040;      // PidTagLastModificationTime
inline constexpr uint32_t kMailTagReceived = 0x002A0040;     // PidTagReceiptTime
inline constexpr uint32_t kMailTagReferences = 0x1039001F;   // PidTagInternetReferences
inline constexpr uint32_t kMailTagSent = 0x00390040;         // PidTagClientSubmitTime
inline constexpr uint32_t kMailTagSubject = 0x0037001F;      // PidTagSubject
inline constexpr uint32_t kMailTagThreadTopic = 0x0070001F;  // PidTagConversationTopic
inline constexpr uint32_t kMailTagHasRichText = 0x0E1F000B;  // PidTagRtfInSync
inline constexpr uint32_t kMailTagPriority = 0x00260003;     // PidTagPriority

// Ascending byte order of the names, as the reader requires.
inline constexpr OLMTagMapEntry kMailTagMap[] = {
    {OLMMailTagAttachments, "OPFMessageCopyAttachmentList"},
    {OLMMailTagBcc, "OPFMessageCopyBCCAddresses"},
    {static_cast<int32_t>(kMailTagBody), "OPFMessageCopyBody"},
    {OLMMailTagCc, "OPFMessageCopyCCAddresses"},
    {OLMMailTagCategories, "OPFMessageCopyCategoryList"},
    {OLMMailTagFrom, "OPFMessageCopyFromAddresses"},
    {static_cast<int32_t>(kMailTagFlagStatus), "OPFMessageCopyGetFlagStatus"},
    {static_cast<int32_t>(kMailTagHtml), "OPFMessageCopyHTMLBody"},
    {static_cast<int32_t>(kMailTagInReplyTo), "OPFMessageCopyInReplyTo"},
    {static_cast<int32_t>(kMailTagMessageId), "OPFMessageCopyMessageID"},
    {static_cast<int32_t>(kMailTagModDate), "OPFMessageCopyModDate"},
    {static_cast<int32_t>(kMailTagReceived), "OPFMessageCopyReceivedTime"},
    {static_cast<int32_t>(kMailTagReferences), "OPFMessageCopyReferences"},
    {static_cast<int32_t>(kMailTagSent), "OPFMessageCopySentTime"},
    {static_cast<int32_t>(kMailTagSubject), "OPFMessageCopySubject"},
    {static_cast<int32_t>(kMailTagThreadTopic), "OPFMessageCopyThreadTopic"},
    {OLMMailTagTo, "OPFMessageCopyToAddresses"},
    {static_cast<int32_t>(kMailTagHasRichText), "OPFMessageGetHasRichText"},
    {OLMMailTagIsRead, "OPFMessageGetIsRead"},
    {static_cast<int32_t>(kMailTagPriority), "OPFMessageGetPriority"},
    {OLMMailTagWasSent, "OPFMessageGetWasSent"},
    {OLMMailTagItem, "email"},
};
inline constexpr uint32_t kMailTagCount = sizeof(kMailTagMap) / sizeof(kMailTagMap[0]);
static_assert(kMailTagCount == 22);
