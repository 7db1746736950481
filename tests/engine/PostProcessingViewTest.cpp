// Post-processing views through a running render thread off screen: the target a source gives, the
// program's own effects (Invert, GrayScale, FLIR, the HUD's outline) on known pictures, effects that cannot
// be loaded, and models read from the program's resources.

#include "DrawingSceneFixture.h"
#include "Quelm.Resources.h"
#include "Render.Mesh.h"
#include "Render.Shader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace {

// A scene whose post-processing views draw before its device view.
struct TPostScene : TDrawingScene {
    using TDrawingScene::TDrawingScene;
    // PostView loads an effect from the program's resources and hands it to a new view. It then
    // gives back the loader's hold and sets the technique. Inserting at end − 1 keeps the last
    // entry of Views last, so each new view lands after earlier post views and before that entry.
    // Views must therefore hold at least one entry.
    TSimplePixelShaderPostProcessingView& PostView(const std::string& Resource, const std::string& Technique)
    {
        auto view = std::make_unique<TSimplePixelShaderPostProcessingView>(*Scenery);
        TSharedResource* effect = nullptr;
        EXPECT_TRUE(Succeeded(Thread->LoadEffectFromResource(ProgramResources(), Resource, effect))) << Resource;
        view->SetEffectData(effect);
        Thread->ReleaseEffect(effect);
        view->SetTechnique(Technique);
        TSimplePixelShaderPostProcessingView& result = *view;
        Views.insert(Views.end() - 1, std::move(view));
        return result;
    }
    TPicture Target(TRenderingTextureView& Of)
    {
        // The view's target texture is read on the render thread through Send.
        return Thread->Send([&](TGfxDevice* Device) { return Device->ReadTarget(*Of.Texture()); });
    }
};

double Alpha(const TPicture& Picture, int X, int Y)
{
    // This turns the alpha byte into 0 to 1, for example 128 → 0.502.
    return Picture.At(X, Y).A / 255.0;
}

} // namespace

TEST(PostProcessingView, ASourceGivesATargetOfItsSizeAndWithoutOneNothingIsDrawn)
{
    TPostScene scene(64, 48);
    auto& view = scene.PostView("GRAPHICS", "Invert");
    auto& twin = scene.PostView("GRAPHICS", "Invert");
    TTexture* video = scene.Solid("video", 720, 576, 0xFF102030);
    view.SetSourceTextureData(video);
    twin.SetSourceTextureData(video);
    // This shared_ptr keeps the texture object for the test after ReleaseTexture, so the test can
    // lock and overwrite it below.
    const std::shared_ptr<TGfxTexture> picture = scene.Thread->Textures().Resource(*video);
    view.Effect()->SetTexture("Sampler", picture);
    scene.Thread->ReleaseTexture(video);
    ASSERT_NE(view.TextureData(), nullptr);
    EXPECT_EQ(view.TextureData()->FName, "PS: Invert - video");
    EXPECT_EQ(view.Texture()->Width(), 720);
    EXPECT_EQ(view.Texture()->Height(), 576);
    EXPECT_TRUE(view.Texture()->RenderTarget());
    EXPECT_EQ(view.Area(), (TRect{0, 0, 720, 576}));
    EXPECT_NE(twin.Texture(), view.Texture()) << "a second view of the same technique and source has a target of its own";
    scene.Frame();
    // Source colour 0xFF102030 has R 0x10, G 0x20 and B 0x30, so inverted it is 255 − 0x10 = 0xEF,
    // 0xDF and 0xCF. Pixel (700, 560) lies outside the 64 × 48 screen, inside the source-sized
    // target.
    EXPECT_TRUE(PixelNear(scene.Target(view), 700, 560, {0xEF, 0xDF, 0xCF, 255}, 1)) << KeepFailedPicture(scene.Target(view));

    // Without its source the view draws nothing: its target keeps the last picture, though the
    // effect's texture changed.
    view.SetSourceTextureData(nullptr);
    {
        // The braces end the lock before the next frame is drawn.
        TGfxLockedBytes bytes = picture->Lock();
        std::fill(bytes.Bytes().begin(), bytes.Bytes().end(), std::uint8_t{0xFF});
    }
    scene.Frame();
    EXPECT_TRUE(PixelNear(scene.Target(view), 700, 560, {0xEF, 0xDF, 0xCF, 255}, 1));
    // The twin samples the same texture, now all 0xFF, and inverts it to black.
    EXPECT_TRUE(PixelNear(scene.Target(twin), 700, 560, {0, 0, 0, 255}, 1)) << "the view with its source inverts the new white";

    // A source of another size makes a target of that size.
    TTexture* small = scene.Solid("small", 32, 16, 0xFF000000);
    view.SetSourceTextureData(small);
    scene.Thread->ReleaseTexture(small);
    EXPECT_EQ(view.Texture()->Width(), 32);
    EXPECT_EQ(view.Area(), (TRect{0, 0, 32, 16}));
}

TEST(PostProcessingView, TheProgramsOwnEffectsGiveTheirColours)
{
    // Sources of two colours, the top half and the bottom half: a picture turned over shows. Colours are
    // premultiplied, as render targets hold them: 0x801A334D is (0x33, 0x66, 0x99) at half its alpha.
    struct Case {
        // For premultiplied colour, Invert subtracts each channel from the alpha: 0x80 − 0x1A =
        // 0x66, 0x80 − 0x33 = 0x4D and 0x80 − 0x4D = 0x33. GrayScale's 0x33 is about the mean of
        // 26, 51 and 77. FLIR's green is 0.6 × 255 = 153.
        const char* Resource;
        const char* Technique;
        const char* Parameter;
        TGfxColor Top, Bottom;
        TRGBA ExpectedTop, ExpectedBottom;
    } cases[] = {
        {"GRAPHICS", "Invert", "Sampler", 0x801A334D, 0xFF000000, {0x66, 0x4D, 0x33, 128}, {255, 255, 255, 255}},
        {"GRAPHICS", "GrayScale", "Sampler", 0x801A334D, 0xFF000000, {0x33, 0x33, 0x33, 128}, {0, 0, 0, 255}},
        // Inverted (0.8, 0.6, 0.4): its luminance (0.8 + 0.4) / 2 in green alone. Dark is hot.
        {"FLIR", "FLIR", "VideoTexture", 0xFF336699, 0xFFFFFFFF, {0, 153, 0, 255}, {0, 0, 0, 255}},
    };
    TPostScene scene(64, 48);
    std::vector<TSimplePixelShaderPostProcessingView*> views;
    // Invert and GrayScale get sources of the same colours. Whichever one the shared Sampler ends
    // on, both expectations hold.
    for (const Case& c : cases) {
        auto& view = scene.PostView(c.Resource, c.Technique);
        // The 16 × 8 source has its top colour on rows 0 to 3. Pixels (8, 1) and (8, 6) sample one
        // half each.
        TTexture* source = scene.Painted(std::string(c.Technique), 16, 8, [&](int, int y) { return y < 4 ? c.Top : c.Bottom; });
        view.SetSourceTextureData(source);
        // Views of one effect share its parameters: Invert and GrayScale read the same picture.
        view.Effect()->SetTexture(c.Parameter, scene.Thread->Textures().Resource(*source));
        scene.Thread->ReleaseTexture(source);
        views.push_back(&view);
    }
    // A single frame draws all three views.
    scene.Frame();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TPicture picture = scene.Target(*views[i]);
        EXPECT_TRUE(PixelNear(picture, 8, 1, cases[i].ExpectedTop, 1)) << cases[i].Technique << ": " << KeepFailedPicture(picture);
        EXPECT_TRUE(PixelNear(picture, 8, 6, cases[i].ExpectedBottom, 1)) << cases[i].Technique;
    }
}

TEST(PostProcessingView, TheOutlineGivesEverySymbolADarkHaloAndTheUsersTransparency)
{
    // A 2-pixel line at x = 360 on a transparent layer of 720: one tap of the blur is 720 / 800 = 0.9 pixel.
    constexpr int Width = 720, Height = 24;
    TPostScene scene(Width, Height);
    auto& outline = scene.PostView("HUD", "OutLine");
    // Only columns 360 and 361 are opaque white. Every other pixel is 0, fully transparent.
    TTexture* layer = scene.Painted("HUD layer", Width, Height, [](int x, int) { return x == 360 || x == 361 ? 0xFFFFFFFFu : 0u; });
    outline.SetSourceTextureData(layer);
    const std::shared_ptr<TGfxEffect> effect = outline.Effect();
    effect->SetTexture("SourceTexture", scene.Thread->Textures().Resource(*layer));
    effect->SetTexture("TargetTexture", outline.Texture());
    // This Alpha value is the user's transparency, halving the symbol.
    effect->SetFloat("Alpha", 0.5f);
    scene.Thread->ReleaseTexture(layer);
    // Over a grey video, as the device view shows the outlined layer.
    scene.View->SetBackGroundColor(0xFF808080);
    TSpriteObject& sprite = scene.Sprite(*scene.View);
    // The outline's target is drawn as a transparent sprite on the device view over the grey
    // background, as the screen would show it.
    sprite.SetDrawOptions({sTransparent});
    scene.Bitmap(sprite, outline.TextureData(), {0, 0});
    const TPicture screen = scene.Frame();
    const TPicture layerOut = scene.Target(outline);

    // The target holds premultiplied colour: white at half its alpha is half white.
    EXPECT_TRUE(PixelNear(layerOut, 360, 12, {128, 128, 128, 128}, 1)) << "the symbol at half its alpha: " << KeepFailedPicture(layerOut);
    // Half white, premultiplied, over grey: 128 + 128 × (1 − 0.5) = 192.
    EXPECT_TRUE(PixelNear(screen, 360, 12, {192, 192, 192, 255}, 2)) << KeepFailedPicture(screen);
    // Twice the blurred alpha: about 0.37 three pixels away, 0.05 at four (the kernel's outer taps).
    for (const int d : {2, 3, 4}) {
        EXPECT_GT(Alpha(layerOut, 361 + d, 12), 0.04) << "halo " << d << " pixels right of the line";
        EXPECT_GT(Alpha(layerOut, 360 - d, 12), 0.04) << "halo " << d << " pixels left of the line";
        // 124 is below the background grey of 128, so the halo darkens it.
        EXPECT_LE(screen.At(361 + d, 12).G, 124) << "darker than the grey " << d << " pixels from the line";
        EXPECT_EQ(layerOut.At(361 + d, 12).G, 0) << "the halo is black";
    }
    EXPECT_GT(Alpha(layerOut, 363, 12), 0.3);
    EXPECT_GT(Alpha(layerOut, 362, 12), Alpha(layerOut, 365, 12)) << "fading away from the line";
    // Twenty pixels lies beyond the blur's reach, so the layer stays fully transparent there.
    EXPECT_EQ(Alpha(layerOut, 381, 12), 0.0) << "nothing 20 pixels away";
    EXPECT_TRUE(PixelNear(screen, 381, 12, {128, 128, 128, 255}, 1)) << "unchanged 20 pixels away";
    EXPECT_EQ(Alpha(layerOut, 2, 12), 0.0) << "nothing wraps round from the other edge";
}

TEST(PostProcessingView, AnEffectThatCannotBeLoadedIsShownInABoxAndLeavesNoEffect)
{
    TPostScene scene(16, 16);
    // The list of boxes is touched only under this mutex, both in the callback and wherever the
    // test reads it.
    std::mutex lock;
    std::vector<std::string> boxes;
    scene.Thread->OnMessageBox = [&](const std::string& Title, const std::string& Text) {
        const std::lock_guard guard(lock);
        boxes.push_back(Title + ": " + Text);
    };
    scene.Frame();
    // The folder name holds the process id, so test runs at the same time do not share files.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("quelm-effects-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Helpers.fx") << "vec4 White(vec2 uv) { return vec4(1.0); }\n";
    std::ofstream(folder / "Good.fx") << "#include \"Helpers.fx\"\ntechnique Main { pass P { PixelShader = White; } }\n";
    std::ofstream(folder / "Broken.fx") << "vec4 Broken(vec2 uv) { return undeclared; }\ntechnique Main { pass P { PixelShader = Broken; } }\n";
    // Only the second technique's pass is wrong: its function gives no colour.
    std::ofstream(folder / "SecondBroken.fx") << "#include \"Helpers.fx\"\nfloat Scalar(vec2 uv) { return 1.0; }\n"
                                                 "technique Good { pass P { PixelShader = White; } }\n"
                                                 "technique Bad { pass P { PixelShader = Scalar; } }\n";
    // These two files include a path outside the effect's folder and a device file. Both are
    // expected to be refused by name in the box.
    std::ofstream(folder / "Outside.fx") << "#include \"../Helpers.fx\"\ntechnique Main { pass P { PixelShader = White; } }\n";
    std::ofstream(folder / "Device.fx") << "#include \"/dev/zero\"\ntechnique Main { pass P { PixelShader = White; } }\n";

    TSharedResource* data = nullptr;
    EXPECT_EQ(scene.Thread->LoadEffectFromFile((folder / "Good.fx").string(), data), S_OK) << "includes from the file's folder";
    EXPECT_NE(scene.Thread->Effect(data), nullptr);
    TSharedResource* again = nullptr;
    // A second load of the same file gives S_FALSE and the same entry. Both holds are given back,
    // one release each.
    EXPECT_EQ(scene.Thread->LoadEffectFromFile((folder / "Good.fx").string(), again), S_FALSE);
    EXPECT_EQ(again, data);
    scene.Thread->ReleaseEffect(again);
    scene.Thread->ReleaseEffect(data);

    struct Case {
        std::function<HRESULT(TSharedResource*&)> Load;
        std::string InBox;
    } cases[] = {
        {[&](TSharedResource*& D) { return scene.Thread->LoadEffectFromFile((folder / "Broken.fx").string(), D); }, "undeclared"},
        {[&](TSharedResource*& D) { return scene.Thread->LoadEffectFromFile((folder / "SecondBroken.fx").string(), D); },
         "technique \"Bad\""},
        {[&](TSharedResource*& D) { return scene.Thread->LoadEffectFromFile((folder / "Outside.fx").string(), D); },
         "cannot include \"../Helpers.fx\""},
        {[&](TSharedResource*& D) { return scene.Thread->LoadEffectFromFile((folder / "Device.fx").string(), D); },
         "cannot include \"/dev/zero\""},
    };
    const std::string missing = (folder / "Missing.fx").string();
    // Each failing load is still released, since the call may have set data.
    EXPECT_EQ(scene.Thread->LoadEffectFromFile(missing, data), E_FAIL) << "logged, no box: no compiler said anything";
    scene.Thread->ReleaseEffect(data);
    EXPECT_EQ(scene.Thread->LoadEffectFromResource(ProgramResources(), "NOSUCHEFFECT", data), E_FAIL);
    scene.Thread->ReleaseEffect(data);
    {
        const std::lock_guard guard(lock);
        // Neither the missing file nor the missing resource is allowed to have opened a box.
        EXPECT_TRUE(boxes.empty());
    }
    for (const Case& c : cases) {
        // data is reset so that each case starts from no entry.
        data = nullptr;
        EXPECT_EQ(c.Load(data), E_FAIL) << c.InBox;
        ASSERT_NE(data, nullptr) << "the name stays registered, without an effect, for a later try";
        EXPECT_EQ(scene.Thread->Effect(data), nullptr);
        scene.Thread->ReleaseEffect(data);
        const std::lock_guard guard(lock);
        ASSERT_FALSE(boxes.empty());
        // rfind with position 0 returning 0 checks that the box starts with this title.
        EXPECT_EQ(boxes.back().rfind("Effect compilation error: ", 0), 0u) << boxes.back();
        EXPECT_NE(boxes.back().find(c.InBox), std::string::npos) << boxes.back();
    }
    std::filesystem::remove_all(folder);
}

TEST(PostProcessingView, TheProgramsModelsLoadFromItsResources)
{
    TPostScene scene(16, 16);
    for (const char* model : {"drone", "home-station", "waypoint"}) {
        TSharedResource* data = nullptr;
        ASSERT_EQ(scene.Thread->LoadMeshFromResource(ProgramResources(), model, "X", data, 0, -1, 0), S_OK) << model;
        // Resource meshes are registered as the type, a backslash, then the name, and their path
        // is "@" followed by the resource file's name.
        EXPECT_EQ(data->FName, std::string("X\\") + model);
        const auto mesh = std::dynamic_pointer_cast<TMeshResource>(scene.Thread->Meshes().Resource(*data));
        ASSERT_NE(mesh, nullptr);
        EXPECT_FALSE(mesh->Data.Parts.empty());
        EXPECT_EQ(mesh->Path, "@" + ProgramResources().FileName());
        scene.Thread->ReleaseMesh(data);
    }
    TSharedResource* missing = nullptr;
    // A model missing from the resources fails, and its entry is released anyway.
    EXPECT_EQ(scene.Thread->LoadMeshFromResource(ProgramResources(), "nothing", "X", missing, 0, -1, 0), E_FAIL);
    scene.Thread->ReleaseMesh(missing);
}
