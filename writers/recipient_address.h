// writers: the SMTP address properties that every recipient with an e-mail address gets.
#pragma once

#include "halbase/wstring.h"
#include "msg/sub_storages.h"

// PidTagAddressType and PidTagSmtpAddress.
inline constexpr uint16_t kPidTagAddressType = 0x3002;
inline constexpr uint16_t kPidTagSmtpAddress = 0x39FE;

// Adds PidTagAddressType "SMTP" and PidTagSmtpAddress to a recipient storage when the address
// is not empty (nothing otherwise). Readers that build address headers from the recipient table
// look for these rather than for PidTagEmailAddress alone. Call it after the recipient's other
// properties; like every sub-storage add it never throws.
void AddSmtpAddressProperties(OLMMsgSubStg& recipient, const vesk::WString& address);
