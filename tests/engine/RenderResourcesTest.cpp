// The shared-resource registries: counted by name, released to the last holder, safe from several
// threads; and textures loaded from files through them.

#include "Render.Resources.h"
#include "Render.Thread.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

class TCountedResource : public TDeviceResource {
public:
    explicit TCountedResource(int& Alive) : FAlive(Alive) { ++FAlive; }
    ~TCountedResource() override { --FAlive; }

private:
    int& FAlive;
};

} // namespace

TEST(ResourceRegistry, ANameIsCountedAndTheLastReleaseFreesIt)
{
    TSharedResourceDataList list;
    int alive = 0;
    TSharedResource* first = nullptr;
    TSharedResource* second = nullptr;
    ASSERT_EQ(list.Add("HUD font", first), S_OK);
    list.SetResource(*first, std::make_shared<TCountedResource>(alive));
    ASSERT_EQ(list.Add("HUD font", second), S_FALSE);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->FRefCount, 2);
    EXPECT_EQ(list.Get("HUD font"), first);
    EXPECT_EQ(list.Get("hud font"), nullptr);   // case matters unless asked otherwise

    EXPECT_EQ(list.Release(first), S_FALSE);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(list.Release(first), S_OK);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(list.Get("HUD font"), nullptr);
    EXPECT_EQ(list.Count(), 0u);
    // What is not (or no longer) in the list is refused.
    EXPECT_EQ(list.Release(nullptr), E_INVALIDARG);
    TSharedResource stranger;
    EXPECT_EQ(list.Release(&stranger), E_INVALIDARG);
}

TEST(ResourceRegistry, EmptyNamesAreAlwaysNewAndCaseCanBeIgnored)
{
    TSharedResourceDataList list;
    TSharedResource* a = nullptr;
    TSharedResource* b = nullptr;
    EXPECT_EQ(list.Add("", a), S_OK);
    EXPECT_EQ(list.Add("", b), S_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(list.Get(""), nullptr);

    TSharedResourceDataList folded(false);
    ASSERT_EQ(folded.Add("Consolas 12", a), S_OK);
    EXPECT_EQ(folded.Add("CONSOLAS 12", b), S_FALSE);
    EXPECT_EQ(a, b);
    // Sorted lookups still find every name among many.
    for (const char* name : {"b", "A", "c", "Z", "a0"})
        folded.Add(name, b);
    for (const char* name : {"b", "a", "C", "z", "A0", "consolas 12"})
        EXPECT_NE(folded.Get(name), nullptr) << name;
}

TEST(ResourceRegistry, AddsAndReleasesFromSeveralThreadsKeepTheCounts)
{
    // The HUD thread and the render thread add and release the same names at once.
    TSharedResourceDataList list;
    constexpr int Rounds = 5000;
    const auto work = [&](int Seed) {
        for (int i = 0; i < Rounds; ++i) {
            const std::string name = "texture " + std::to_string((i + Seed) % 7);
            TSharedResource* entry = nullptr;
            ASSERT_TRUE(Succeeded(list.Add(name, entry)));
            ASSERT_TRUE(Succeeded(list.Release(entry)));
        }
    };
    std::thread a(work, 0), b(work, 3), c(work, 5);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(list.Count(), 0u);
}

TEST(ResourceRegistry, TwoLoadsOfOneTextureFileShareItsEntry)
{
    TempFolder folder;
    const std::string file = folder / "marker.png";
    TPicture picture(3, 2);
    picture.Pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::string error;
    ASSERT_TRUE(SavePng(picture, file, error)) << error;
    auto thread = TCustomThread::Create<TRenderThread>(false, TRenderOutput{}, static_cast<TRendererOptions>(0));

    TTexture* first = nullptr;
    TTexture* second = nullptr;
    ASSERT_EQ(thread->LoadTextureFromFile(file, first), S_OK);
    ASSERT_EQ(thread->LoadTextureFromFile(file, second), S_FALSE);
    EXPECT_EQ(first, second);
    const std::shared_ptr<TGfxTexture> texture = thread->Textures().Resource(*first);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->Width(), 3);
    EXPECT_EQ(texture->Height(), 2);
    const TGfxLockedBytes pixels = texture->Lock();
    EXPECT_EQ(std::vector<std::uint8_t>(pixels.Bytes().begin(), pixels.Bytes().begin() + 8), (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 255, 0, 255}));   // red, green as B, G, R, A
    EXPECT_EQ(thread->ReleaseTexture(first), S_FALSE);
    EXPECT_TRUE(thread->Textures().Resource(*first));   // the other holder keeps it
    EXPECT_EQ(thread->ReleaseTexture(first), S_OK);
    EXPECT_EQ(thread->GetTexture(file), nullptr);

    // A file that is not a picture leaves the entry without a texture; the next load tries again.
    const std::string broken = folder / "broken.png";
    { std::ofstream(broken) << "not a picture"; }
    TTexture* failed = nullptr;
    EXPECT_EQ(thread->LoadTextureFromFile(broken, failed), E_FAIL);
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(thread->Textures().Resource(*failed));
    ASSERT_TRUE(SavePng(picture, broken, error)) << error;
    TTexture* retried = nullptr;
    EXPECT_EQ(thread->LoadTextureFromFile(broken, retried), S_FALSE);   // the entry existed; it now holds the texture
    EXPECT_TRUE(thread->Textures().Resource(*retried));
}

TEST(ResourceRegistry, TexturesAreNamedByFileAndTheRestIgnoreCase)
{
    auto thread = TCustomThread::Create<TRenderThread>(false, TRenderOutput{}, static_cast<TRendererOptions>(0));
    TTexture* upper = nullptr;
    TTexture* lower = nullptr;
    EXPECT_EQ(thread->AddTexture("/pictures/Sky.png", upper), S_OK);
    EXPECT_EQ(thread->AddTexture("/pictures/sky.png", lower), S_OK);   // two files on Linux
    EXPECT_NE(upper, lower);
    TSharedResource* font = nullptr;
    TSharedResource* same = nullptr;
    int alive = 0;
    EXPECT_EQ(thread->AddFont("Consolas 12 bold", font, std::make_shared<TCountedResource>(alive)), S_OK);
    EXPECT_EQ(thread->AddFont("CONSOLAS 12 BOLD", same), S_FALSE);
    EXPECT_EQ(font, same);
    EXPECT_EQ(thread->GetFont("consolas 12 bold"), font);
    // A resource given with an existing name replaces the one the entry held.
    EXPECT_EQ(thread->AddFont("Consolas 12 bold", same, std::make_shared<TCountedResource>(alive)), S_FALSE);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(thread->ReleaseFont(font), S_FALSE);
    EXPECT_EQ(thread->ReleaseFont(font), S_FALSE);
    EXPECT_EQ(thread->ReleaseFont(font), S_OK);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(thread->ReleaseFont(font), E_INVALIDARG);
    EXPECT_EQ(thread->GetSprite("Consolas 12 bold"), nullptr);   // each kind its own registry
}
