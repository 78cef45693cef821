// olm: OLMEMailAddr, one address of a listing node, and its output to the host.
#pragma once

#include <cstdint>

#include "halbase/wstring.h"

struct DocumentState;

class OLMEMailAddr {
public:
    OLMEMailAddr() = default;
    virtual ~OLMEMailAddr() = default;

    // Null sets the text empty.
    virtual void SetAddress(const char16_t* address);
    virtual void SetName(const char16_t* name);
    virtual void SetType(int32_t type) { type_ = type; }
    virtual const char16_t* GetAddress() const { return address_.value(); }
    virtual int32_t GetAddressLength() const { return address_.length(); }
    virtual const char16_t* GetName() const { return name_.value(); }
    virtual int32_t GetNameLength() const { return name_.length(); }
    virtual int32_t GetType() const { return type_; }
    virtual void ClearAddress() { address_.clear(); }
    virtual void ClearName() { name_.clear(); }
    virtual void Clear() {
        ClearAddress();
        ClearName();
    }
    // Gives the address text (never the name) to the host as one text callback; nothing when the
    // address is empty. Returns 0: the text callback's result means nothing.
    virtual int32_t PutAddress(const DocumentState* state) const;
    virtual int32_t PutReserved(const DocumentState*) const { return 0; }

    // The same texts as strings, for callers that hold a vesk::WString already.
    void SetAddress(const vesk::WString& address) { address_ = address; }
    void SetName(const vesk::WString& name) { name_ = name; }

private:
    vesk::WString address_;
    vesk::WString name_;
    int32_t type_ = 0;
};
