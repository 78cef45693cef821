// writers: the SMTP address properties that every recipient with an e-mail address gets.
#include "writers/recipient_address.h"

void AddSmtpAddressProperties(OLMMsgSubStg& recipient, const vesk::WString& address) {
    if (address.isEmpty()) return;
    recipient.AddStringValue(kPidTagAddressType, vesk::WString("SMTP"));
    recipient.AddStringValue(kPidTagSmtpAddress, address);
}
