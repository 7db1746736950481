#pragma once
// TGuarded<T>: a value that one thread writes and others read whole. Values that arrive together (the
// three angles of one attitude message, the fields of one fix) are kept in one struct behind one short
// lock, so that a reader never gets half of one message and half of the next, as separate atomics allow.

#include <mutex>

template <class T>
class TGuarded {
public:
    T Load() const
    {
        const std::lock_guard guard(FLock);
        return FValue;
    }
    void Store(const T& Value)
    {
        const std::lock_guard guard(FLock);
        FValue = Value;
    }

private:
    mutable std::mutex FLock;
    T FValue{};
};
