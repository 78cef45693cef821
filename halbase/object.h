// halbase: the root classes of every polymorphic library object (identity, equality, names).
#pragma once

#include <cstdint>

namespace vesk {

class String;

// Virtual base of every library object. The defaults are identity based: an object equals only
// itself and its hash code comes from its address, so two live objects rarely share one.
class AbstractObject {
public:
    virtual ~AbstractObject() = default;

    virtual int32_t hashCode() const;
    // False for a null pointer; true only for this very object unless a subclass says more.
    virtual bool equals(const AbstractObject* other) const;
    // The class name and the hash code in hexadecimal, e.g. "vesk::Array@1A2B3C4D".
    virtual String toString() const;

protected:
    AbstractObject() = default;
    AbstractObject(const AbstractObject&) = default;
    AbstractObject& operator=(const AbstractObject&) = default;
};

// Base of the concrete library classes; adds the two class-name operations.
class Object : public virtual AbstractObject {
public:
    // Qualified name, e.g. "vesk::Array". The string is static and never null.
    virtual const char* className() const;
    // Unqualified name, e.g. "Array": the part of className() after the last "::".
    virtual const char* simpleClassName() const;

    String toString() const override;

protected:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
};

}  // namespace vesk
