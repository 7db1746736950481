#pragma once
// The render thread: the one thread that owns the graphics device, the sceneries and the shared-resource
// registries. It makes the device for a window (or off screen), runs the frame loop (messages, scenery
// steps, pacing, presentation), handles lost devices, and carries out every change of the scene that
// other threads ask for through its messages.
//
// Other threads talk to it through messages (sent: the caller waits; posted: it does not) and through
// the registries, which lock themselves. Only this thread makes OpenGL calls.

#include "Platform.Gfx.Device.h"
#include "Platform.Gfx.MeshFile.h"
#include "Platform.Resources.h"
#include "Render.FramePacer.h"
#include "Render.Renderer.h"
#include "Render.Resources.h"
#include "System.Thread.h"
#include "System.Types.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

enum TRendererOption : std::uint8_t { roGraphics = 1, roInput = 2, roSound = 4, roMedia = 8 };
using TRendererOptions = std::uint8_t;   // a set of TRendererOption

constexpr std::uint32_t WM_RENDER_SET_RENDERING_ENABLED = WM_USER + 4;
constexpr std::uint32_t WM_RENDER_RELOAD_DEVICES = WM_USER + 5;

// A fresh GUID as 32 letters and digits: appended to a name, it makes a registered resource an object's own.
std::string FreshGuidText();

// Where the render thread draws.
struct TRenderOutput {
    std::uint64_t NativeWindow = 0;   // an X11 window id; 0: off screen
    TGfxSize Size{640, 480};          // off screen: the back buffer; a window's is its client area when made
};

// A message box the render thread asks for. It is handed on without waiting: the user-interface thread
// may itself be waiting for the render thread.
using TMessageBoxPoster = std::function<void(const std::string& Title, const std::string& Text)>;

class TRenderThread : public TCustomCOMThread {
public:
    TRenderThread(TRenderOutput Output, TRendererOptions Options);
    ~TRenderThread() override;

    TRenderer& Renderer() noexcept { return FRenderer; }
    TRendererOptions Flags() const noexcept { return FFlags; }

    bool RenderingEnabled() const noexcept { return FRenderingEnabled; }
    // Waits for the render thread; S_FALSE when unchanged.
    HRESULT SetRenderingEnabled(bool Value);
    // Frames a second to aim at; 0: as fast as they come. Read by the next frame.
    int RenderRate() const noexcept { return FRenderRate; }
    void SetRenderRate(int Value) noexcept { FRenderRate = Value; }
    // Presented frames a second, from the interval between presents.
    unsigned FPS() const noexcept { return FFPS; }
    // Frames presented since the thread started.
    std::uint64_t PresentedFrames() const noexcept { return FPresentedFrames; }
    bool VSync() const noexcept { return FVSync; }
    // Stored; an existing device is made again to take it.
    HRESULT SetVSync(bool Value);
    // Makes the device again with the stored settings; on failure rendering is disabled.
    HRESULT ReloadDevices();
    bool HasDevice() const noexcept { return FHasDevice; }
    std::string RendererName() const;
    // Why the last try at making the device failed; empty once one was made.
    std::string DeviceError() const;

    // Between the window's client area and the back buffer (the main view). A 0 × 0 client area leaves a
    // point as it is.
    TPoint GetMainViewPos(const TPoint& ScreenPos) const noexcept;
    TPoint GetScreenPos(const TPoint& MainViewPos) const noexcept;

    // ---- Shared resources: any thread ----
    HRESULT AddTexture(const std::string& Name, TTexture*& TextureData) noexcept;
    HRESULT AddTexture(const std::string& Name, std::shared_ptr<TGfxTexture> Texture, TTexture*& TextureData) noexcept;
    HRESULT ReleaseTexture(TTexture* TextureData) noexcept;
    TTexture* GetTexture(const std::string& Name) const noexcept;
    // Registered under the file name; S_FALSE when the entry holds a texture already. A file that cannot
    // be read leaves the entry without one, and a later load tries again.
    HRESULT LoadTextureFromFile(const std::string& FileName, TTexture*& TextureData) noexcept;
    // The PNG picture ResourceName of Module, registered under its name, likewise.
    HRESULT LoadTextureFromResource(const TResourceModule& Module, const std::string& ResourceName, TTexture*& TextureData) noexcept;
    TTextureDataList& Textures() noexcept { return FTextures; }
    // The other kinds: Add, Release and Get of each (AddEffect, ReleaseEffect, GetEffect and so on). A resource
    // given to Add is stored in the entry also when the name existed, in place of the one it held.
    TSharedResourceDataList& Effects() noexcept { return FEffects; }
    TSharedResourceDataList& Meshes() noexcept { return FMeshes; }
    TSharedResourceDataList& Sprites() noexcept { return FSprites; }
    TSharedResourceDataList& Fonts() noexcept { return FFonts; }
    TSharedResourceDataList& Lines() noexcept { return FLines; }
    TSharedResourceDataList& RenderingSurfaces() noexcept { return FRenderingSurfaces; }
    TSharedResourceDataList& InputDevices() noexcept { return FInputDevices; }
    TSharedResourceDataList& SoundBuffers() noexcept { return FSoundBuffers; }
    HRESULT AddShared(TSharedResourceDataList& List, const char* Operation, const std::string& Name,
                      std::shared_ptr<TDeviceResource> Resource, TSharedResource*& Data) noexcept;
    HRESULT ReleaseShared(TSharedResourceDataList& List, const char* Operation, TSharedResource* Data) noexcept;
#define QUELM_SHARED_RESOURCE_OPERATIONS(Kind, List)                                                                   \
    HRESULT Add##Kind(const std::string& Name, TSharedResource*& Data, std::shared_ptr<TDeviceResource> Resource = nullptr) noexcept \
    {                                                                                                                  \
        return AddShared(List, "Add" #Kind, Name, std::move(Resource), Data);                                         \
    }                                                                                                                  \
    HRESULT Release##Kind(TSharedResource* Data) noexcept { return ReleaseShared(List, "Release" #Kind, Data); }     \
    TSharedResource* Get##Kind(const std::string& Name) const noexcept { return List.Get(Name); }
    QUELM_SHARED_RESOURCE_OPERATIONS(Effect, FEffects)
    QUELM_SHARED_RESOURCE_OPERATIONS(Mesh, FMeshes)
    QUELM_SHARED_RESOURCE_OPERATIONS(Sprite, FSprites)
    QUELM_SHARED_RESOURCE_OPERATIONS(Font, FFonts)
    QUELM_SHARED_RESOURCE_OPERATIONS(Line, FLines)
    QUELM_SHARED_RESOURCE_OPERATIONS(RenderingSurface, FRenderingSurfaces)
    QUELM_SHARED_RESOURCE_OPERATIONS(InputDevice, FInputDevices)
    QUELM_SHARED_RESOURCE_OPERATIONS(SoundBuffer, FSoundBuffers)
#undef QUELM_SHARED_RESOURCE_OPERATIONS

    // A font registered under Name; Width 0 keeps the face's proportions. A face that is not installed
    // is stood in for by the monospaced one, with a warning the first time.
    HRESULT CreateFont(const std::string& Name, TSharedResource*& FontData, const std::string& FontName, int VerticalSize,
                       int Weight, bool Italic, int PitchAndFamily, int Width = 0) noexcept;

    // A line registered under Name, of Width pixels, antialiased or not; GLStyle is kept.
    HRESULT CreateLine(const std::string& Name, TSharedResource*& LineData, float Width, bool GLStyle, bool AntiAlias) noexcept;

    // Made on any thread; realised by the render thread when first drawn.
    std::shared_ptr<TGfxTexture> CreateTexture(int Width, int Height, TGfxFormat Format) const;
    std::shared_ptr<TGfxTexture> CreateRenderTarget(int Width, int Height) const;
    std::shared_ptr<TGfxVertexBuffer> CreateVertexBuffer(TGfxVertexFormat Format, std::uint32_t VertexCount) const;
    std::shared_ptr<TGfxIndexBuffer> CreateIndexBuffer(std::uint32_t IndexCount, bool Wide) const;

    // A ".x" mesh registered under its file name and prepared by Options (TGfxMeshOption bits); S_FALSE
    // when the entry holds a mesh already. A file that cannot be read, or holds no mesh, leaves the entry
    // without one, with a warning.
    HRESULT LoadMeshFromFile(const std::string& FileName, TSharedResource*& MeshData, float AdjacentFaceDelta,
                             int DesiredFacesCount, std::uint32_t Options) noexcept;

    // A ".x" mesh of the program's resources, registered as "Type\\Name" (a file's name never holds a
    // backslash); its textures are looked for beside the program.
    HRESULT LoadMeshFromResource(const TResourceModule& Module, const std::string& ResourceName, const std::string& ResourceType,
                                 TSharedResource*& MeshData, float AdjacentFaceDelta, int DesiredFacesCount, std::uint32_t Options) noexcept;

    // An effect registered under its file name, its includes read from the file's folder; or one of the
    // program's resources (type FX), registered under its name, its includes from the same resources.
    // S_FALSE when the entry holds an effect already. An effect that cannot be read or compiled shows the
    // compiler's messages in a message box and leaves the entry without one. An effect file and what it
    // includes are regular files of at most 64 KiB; an include that leaves the file's folder is refused.
    HRESULT LoadEffectFromFile(const std::string& FileName, TSharedResource*& EffectData) noexcept;
    HRESULT LoadEffectFromResource(const TResourceModule& Module, const std::string& ResourceName, TSharedResource*& EffectData) noexcept;
    // The effect an entry holds; nullptr for none.
    std::shared_ptr<TGfxEffect> Effect(const TSharedResource* EffectData) const;

    // Runs Call on the render thread with its device (nullptr while there is none) and gives its result;
    // an exception thrown there is thrown here. Directly when called on the render thread.
    template <class TCall>
    auto Send(TCall Call) -> decltype(Call(static_cast<TGfxDevice*>(nullptr)));
    // The back buffer as the last frame left it; an empty picture without a device.
    TPicture Screenshot();

    // Called on the render thread when the device is lost.
    TNotifyEvent OnDeviceLost;
    // Set before Initialize; called on the render thread (or on the thread loading an effect, for the
    // compiler's messages), must not wait. Unset: the text is logged.
    TMessageBoxPoster OnMessageBox;
    void ShowMessageBox(const std::string& Title, const std::string& Text);

    // How long to wait before trying again to make a device that could not be made.
    static constexpr std::int64_t DeviceRetryNs = 2'000'000'000;

protected:
    void DoStart() override;
    void DoStop() override;
    HRESULT _Initialize() override;
    HRESULT _Finalize() override;
    void WndProc(TMessage& Message) override;

private:
    // A texture of stb_image's RGBA pixels, which it takes over.
    std::shared_ptr<TGfxTexture> TextureOfPicture(unsigned char* Pixels, int Width, int Height) const;
    int FrameLoop();
    bool PumpMessages();
    HRESULT RenderSceneries(double Duration) noexcept;
    void IdleWait(std::int64_t Ns);
    bool PacingWait(std::int64_t Ns);
    HRESULT CreateDevice() noexcept;
    void DropDevice() noexcept;
    void RenewContext();
    HRESULT RebuildDevice();
    HRESULT Ask(std::uint32_t Message, std::uintptr_t WParam);
    // Registers Name; unless it holds a resource already, announces the load (its log line) and reads it.
    HRESULT LoadMesh(const std::string& Name, const std::string& Path, TSharedResource*& MeshData,
                     const std::function<void()>& Announce, const std::function<TGfxMeshData()>& Read);
    HRESULT LoadEffect(const std::string& Name, TSharedResource*& EffectData, const std::function<void()>& Announce,
                       const std::function<TGfxEffectSource()>& Read);
    std::unique_ptr<TGfxContext> MakeContext();
    void DeviceStateHandling(HRESULT Status);
    void DeviceLost();
    void ResetDevice();
    void ForEachDeviceResource(const std::function<void(TDeviceResource&)>& Call);
    HRESULT DoSetRenderingEnabled(bool Value);
    void UpdateClientSize() noexcept;
    TGfxSize ClientSize() const noexcept;

    TRenderer FRenderer;
    const TRenderOutput FOutput;
    const TRendererOptions FFlags;
    std::shared_ptr<TGfxGarbage> FGarbage = std::make_shared<TGfxGarbage>();
    std::unique_ptr<TGfxDevice> FDevice;   // render thread only
    std::atomic<bool> FHasDevice{false};
    std::atomic<bool> FRenderingEnabled{false};
    std::atomic<int> FRenderRate{0};
    std::atomic<unsigned> FFPS{0};
    std::atomic<std::uint64_t> FPresentedFrames{0};
    bool FPacingCancelled = false;       // the pacing timer was stopped by finalization
    std::atomic<bool> FVSync{true};
    std::atomic<int> FClientWidth{0}, FClientHeight{0};
    std::atomic<int> FBackWidth{0}, FBackHeight{0};
    TFramePacer FPacer;
    std::int64_t FRetryAt = 0;           // when to try again to make the device
    std::string FLastDeviceError;        // logged once, until it changes or a device is made
    int FTimer = -1;                     // the pacing timer (a timerfd)
    mutable std::mutex FNameLock;
    std::string FRendererName;
    std::mutex FFontLibraryLock;
    std::unique_ptr<TGfxFontLibrary> FFontLibrary;   // made with the first font

    // Textures are named after their files, which Linux tells apart by case: "A.png" and "a.png" are two
    // pictures. The other kinds are named by the code that makes them, and case does not matter.
    TTextureDataList FTextures{true};
    TSharedResourceDataList FEffects{false}, FMeshes{false}, FSprites{false}, FFonts{false}, FLines{false},
        FRenderingSurfaces{false}, FInputDevices{false}, FSoundBuffers{false};
};

template <class TCall>
auto TRenderThread::Send(TCall Call) -> decltype(Call(static_cast<TGfxDevice*>(nullptr)))
{
    using TResult = decltype(Call(static_cast<TGfxDevice*>(nullptr)));
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<TResult>, bool, TResult>> result;
    const auto run = [&]() -> std::intptr_t {
        try {
            if constexpr (std::is_void_v<TResult>) {
                Call(FDevice.get());
                result = true;
            } else {
                result = Call(FDevice.get());
            }
        } catch (...) {
            error = std::current_exception();
        }
        return 0;
    };
    if (!SendThreadCall(ThreadID(), run))
        throw std::runtime_error("the render thread has ended");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<TResult>)
        return std::move(*result);
}
