/*
 * Checks that ClassName and TraceSource give a type's bare name, without namespaces or template
 * arguments, even through a TObject reference. It also checks that FindOwnerOfClass follows Owner
 * links upward, counting the start object itself, and yields null for an orphan or a null start.
 */
#include "System.Object.h"

#include <gtest/gtest.h>

namespace render::detail {
class TRenderThread : public TObject {};
template <class T>
class TDataList : public TObject {};
} // namespace render::detail

namespace {

class TComponentStub : public TObject {
public:
    explicit TComponentStub(TComponentStub* Owner) : FOwner(Owner) {}
    TComponentStub* Owner() const { return FOwner; }

private:
    TComponentStub* FOwner;
};
class TForm : public TComponentStub {
    using TComponentStub::TComponentStub;
};

} // namespace

TEST(Object, ClassNameIsTheBareName)
{
    const render::detail::TRenderThread thread;
    const render::detail::TDataList<std::pair<int, render::detail::TRenderThread>> list;
    const TObject& base = thread;
    // The name of the dynamic type comes through even when the object is reached by a base
    // reference.
    EXPECT_EQ(base.ClassName(), "TRenderThread");
    EXPECT_EQ(list.ClassName(), "TDataList");
    EXPECT_EQ(TObject().ClassName(), "TObject");
    EXPECT_EQ(base.TraceSource(), "TRenderThread");
}

TEST(Object, FindOwnerOfClassWalksUpTheOwners)
{
    TForm form(nullptr);
    TComponentStub panel(&form);
    TComponentStub button(&panel);
    EXPECT_EQ(FindOwnerOfClass<TForm>(&button), &form);
    EXPECT_EQ(FindOwnerOfClass<TForm>(&form), &form);
    EXPECT_EQ(FindOwnerOfClass<TForm>(&panel), &form);
    TComponentStub orphan(nullptr);
    EXPECT_EQ(FindOwnerOfClass<TForm>(&orphan), nullptr);
    // A null start gives null and is not followed.
    EXPECT_EQ(FindOwnerOfClass<TForm>(static_cast<TComponentStub*>(nullptr)), nullptr);
}
