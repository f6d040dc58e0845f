#pragma once
// The SIP stack's C interface, and ownership of its reference-counted objects.
#include <re.h>

#include <utility>

namespace sipline {

// Holds one reference to a stack object and drops it when it goes.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* object) : object_(object) {}
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For the stack's allocating functions: T** that receives a new object.
    T** out()
    {
        reset();
        return &object_;
    }
    void reset() { object_ = static_cast<T*>(mem_deref(object_)); }

private:
    T* object_ = nullptr;
};

} // namespace sipline
