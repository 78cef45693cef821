// halbase: identity-based defaults of the root classes.
#include "halbase/object.h"

#include <cstring>

#include "halbase/string8.h"
#include "halbase/wstring.h"

namespace vesk {

// Derives identity from the address, XORing its upper 32 bits into the lower ones. Both toString
// methods print the hash through the virtual hashCode(), so a subclass override shows up in the
// text too.
int32_t AbstractObject::hashCode() const {
    const auto address = reinterpret_cast<uintptr_t>(this);
    const auto wide = static_cast<uint64_t>(address);
    return static_cast<int32_t>(static_cast<uint32_t>(wide ^ (wide >> 32)));
}

bool AbstractObject::equals(const AbstractObject* other) const { return other == this; }

String AbstractObject::toString() const {
    WString text("vesk::AbstractObject@");
    text.appendInteger(static_cast<uint32_t>(hashCode()), 8, 16);
    return text.toString();
}

const char* Object::className() const { return "vesk::Object"; }

// Keeps the position after the latest "::", so "a::b::C" yields "C" and an unqualified name comes
// back whole. The result points into the className() string.
const char* Object::simpleClassName() const {
    const char* name = className();
    for (const char* p = name; *p; ++p)
        if (p[0] == ':' && p[1] == ':') name = p + 2;
    return name;
}

String Object::toString() const {
    String text(className());
    WString hex;
    hex.appendInteger(static_cast<uint32_t>(hashCode()), 8, 16);
    text.append('@');
    text.append(hex.toString().view());
    return text;
}

}  // namespace vesk
