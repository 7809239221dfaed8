// A minimal owning COM pointer for tests: releases on destruction, AddRefs on copy.
#pragma once

#include <unknwn.h>

#include <utility>

namespace graph_support {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller already owns.
    static ComPtr adopt(T* raw) {
        ComPtr p;
        p.m_ptr = raw;
        return p;
    }
    // Adds a reference of its own.
    static ComPtr share(T* raw) {
        if (raw != nullptr) {
            raw->AddRef();
        }
        return adopt(raw);
    }
    ComPtr(const ComPtr& other) : m_ptr(other.m_ptr) {
        if (m_ptr != nullptr) {
            m_ptr->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (m_ptr != nullptr) {
            std::exchange(m_ptr, nullptr)->Release();
        }
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // For out-parameters: releases what is held, then hands out the slot.
    T** put() {
        reset();
        return &m_ptr;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    // QueryInterface into another pointer type; empty on failure.
    template <class U>
    ComPtr<U> as(REFIID iid) const {
        ComPtr<U> result;
        if (m_ptr != nullptr) {
            m_ptr->QueryInterface(iid, result.put_void());
        }
        return result;
    }

private:
    T* m_ptr = nullptr;
};

}  // namespace graph_support
