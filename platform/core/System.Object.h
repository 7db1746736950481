#pragma once
// The root of the system's class hierarchy.

#include <type_traits>
#include <string>
#include <typeinfo>

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject() = default;

    // The bare class name ("TRenderThread"): no namespaces, no template arguments.
    // It names log lines, so it must stay short and free of path characters.
    std::string ClassName() const;

    // The source name under which this object logs; objects with a name of their own override it.
    virtual std::string TraceSource() const { return ClassName(); }
};

// The bare name of a type as ClassName gives it.
std::string BareClassName(const std::type_info& Type);

// The component itself when it is a TClass, else the same test on its owner, up the ownership chain;
// nullptr at the end of the chain. Works for any class whose Owner() names its owner.
template <class TClass, class TComponent>
    requires requires(TComponent* c) { c->Owner(); }
TClass* FindOwnerOfClass(TComponent* Component)
{
    using TOwner = std::remove_cvref_t<std::remove_pointer_t<decltype(Component->Owner())>>;
    for (TOwner* c = Component; c; c = c->Owner())
        if (auto* match = dynamic_cast<TClass*>(c))
            return match;
    return nullptr;
}
