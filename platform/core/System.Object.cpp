/*
 * Turns a type_info into a bare class name: demangled through the C++ ABI, stripped of namespaces,
 * outer classes and template arguments, and cached per type behind a mutex. TObject::ClassName
 * applies it to typeid(*this).
 */
#include "System.Object.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace {

std::string Demangle(const char* Mangled)
{
    int status = 0;
    // A status other than 0, or no text, leaves the mangled name; the demangler's buffer is
    // released with free.
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(Mangled, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(Mangled);
}

// "ns::Outer::TFoo<ns::TBar>" -> "TFoo": the last name at template depth zero.
std::string StripQualifiers(std::string_view Name)
{
    int depth = 0;
    size_t start = 0;
    size_t end = Name.size();
    // A '::' nested in template arguments does not move the start.
    for (size_t i = 0; i < Name.size(); ++i) {
        const char c = Name[i];
        if (c == '<') {
            if (depth++ == 0)
                end = i;
        } else if (c == '>') {
            --depth;
        } else if (depth == 0 && c == ':' && i + 1 < Name.size() && Name[i + 1] == ':') {
            start = i + 2;
            end = Name.size();
            ++i;
        }
    }
    return std::string(Name.substr(start, end - start));
}

} // namespace

std::string BareClassName(const std::type_info& Type)
{
    // Demangling allocates and is slow; class names are asked for on every log line.
    static std::mutex lock;
    static std::unordered_map<std::type_index, std::string> names;
    const std::lock_guard guard(lock);
    // try_emplace leaves an empty entry that is filled once; the name is returned by copy while
    // the lock is held.
    auto [it, inserted] = names.try_emplace(std::type_index(Type));
    if (inserted)
        it->second = StripQualifiers(Demangle(Type.name()));
    return it->second;
}

std::string TObject::ClassName() const
{
    return BareClassName(typeid(*this));
}
