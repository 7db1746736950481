/*
 * Runs the renderer's own thread. It owns the graphics device, which wraps a window-bound or
 * surfaceless OpenGL context, and holds the registries of shared resources: textures, meshes,
 * effects, lines and fonts. The thread is built with a timer descriptor; DoStart allocates its
 * window and attaches the renderer, _Initialize tries the device, and FrameLoop repeatedly pumps
 * messages, retries a missing device, renders the sceneries and paces presentation with the timer.
 * Requests from other threads reach the loop as messages sent to the thread's window. Device
 * states reported by the device lead to lost/reset notices for the resources or to a fresh
 * context. _Finalize and DoStop tear everything down in reverse order.
 */
#include "Render.Thread.h"

#include "Diagnostics.Boundary.h"
#include "Platform.Clock.h"
#include "Render.Mesh.h"
#include "Render.Scenery.h"
#include "System.Guid.h"
#include "System.SysUtils.h"

#include <stb_image.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// PerformanceCounter values are taken in nanoseconds: differences are divided by this constant to
// get seconds.
constexpr std::int64_t NsPerSecond = 1'000'000'000;
// How long an iteration that draws nothing waits for a message when no rate is set.
constexpr std::int64_t IdlePeriodNs = NsPerSecond / 60;

// errno is read at the moment of the call, so this must come straight after the call that failed.
std::string ErrnoText()
{
    return std::strerror(errno);
}

} // namespace

TRenderThread::TRenderThread(TRenderOutput Output, TRendererOptions Options) : FOutput(Output), FFlags(Options)
{
    SetName("Renderer");
    // The timer is non-blocking, so PacingWait's read returns EAGAIN rather than stalling the
    // thread when nothing has expired. A constructor that cannot create the timer throws.
    FTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (FTimer < 0)
        throw Exception("Failed to create timer: " + ErrnoText());
    FThreadProc = [this] { return FrameLoop(); };
    FRenderer.SetRenderThread(this);
}

TRenderThread::~TRenderThread()
{
    // The scene's objects hold references in the registries below, which go before the renderer.
    FRenderer.DestroySceneries();
    FRenderer.SetRenderThread(nullptr);
    if (FTimer >= 0)
        ::close(FTimer);
}

// ---------------------------------------------------------------------------------------------------
// Life cycle: on the render thread

void TRenderThread::DoStart()
{
    // The window and the renderer's attachment both belong to the render thread itself, and they
    // must exist before the base class starts serving messages.
    SetWndHandle(AllocateWindow());
    FRenderer.Attach(GetCurrentThreadId(), WndHandle());
    TCustomCOMThread::DoStart();
}

void TRenderThread::DoStop()
{
    // What the thread made dies on it: the sceneries first, as they may hold the device's resources,
    // then the context.
    if (Initialized())
        _Finalize();
    // The device is dropped even when initialization never completed, because the frame loop may
    // have created one by retrying.
    DropDevice();
    FRenderer.Detach();
    const TWindowHandle window = WndHandle();
    SetWndHandle(0);
    DeallocateWindow(window);
    TCustomCOMThread::DoStop();
}

HRESULT TRenderThread::_Initialize()
{
    Trace(TEventType::Information, "Initializing Renderer");
    // A device that cannot be made now is tried again every two seconds by the frame loop; the sceneries
    // need none to be initialized.
    if ((FFlags & roGraphics) && !FDevice)
        CreateDevice();
    return FRenderer.Initialize();
}

HRESULT TRenderThread::_Finalize()
{
    // An all-zero itimerspec disarms the timer.
    itimerspec stop{};
    ::timerfd_settime(FTimer, 0, &stop, nullptr);
    FPacingCancelled = true;   // a pacing wait under way ends without a frame, and without a complaint
    Trace(TEventType::Information, "Finalizing Renderer");
    const HRESULT result = FRenderer.Finalize();
    if (FFlags & roGraphics) {
        Trace(TEventType::Information, "Finalizing OpenGL");
        DropDevice();
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------
// The device

std::unique_ptr<TGfxContext> TRenderThread::MakeContext()
{
    // A native window gets a context bound to it; with no window, a surfaceless context is used.
    return FOutput.NativeWindow ? TGfxContext::CreateForWindow(FOutput.NativeWindow) : TGfxContext::CreateSurfaceless();
}

HRESULT TRenderThread::CreateDevice() noexcept
{
    Trace(TEventType::Information, "Initializing OpenGL");
    try {
        std::unique_ptr<TGfxContext> context = MakeContext();
        // With a window, the back buffer takes the window's client size; otherwise it takes the
        // configured output size. Zero or negative sizes are refused.
        const TGfxSize size = FOutput.NativeWindow ? context->ClientSize() : FOutput.Size;
        if (size.Width <= 0 || size.Height <= 0)
            throw EGfxError(FOutput.NativeWindow ? "the window has no client area to draw into yet"
                                                 : "an off-screen back buffer of no size");
        Trace(TEventType::Information, "Creating OpenGL Device \"%s\" (%s) using driver \"%s\"", context->Renderer(),
              context->Version(), context->Vendor());
        if (!context->Robust())
            Trace(TEventType::Warning, "The OpenGL driver cannot report a reset of the graphics adapter");
        const std::string version = context->Version();
        // The device takes ownership of the context and shares FGarbage with the resources it
        // creates.
        FDevice = std::make_unique<TGfxDevice>(std::move(context), size, FGarbage);
        if (FOutput.NativeWindow && !FDevice->SetSwapInterval(FVSync ? 1 : 0))
            Trace(TEventType::Warning, "Failed to set the swap interval to %d", FVSync ? 1 : 0);
        FRenderer.SetDevice(FDevice.get());
        {
            const std::lock_guard lock(FNameLock);
            FRendererName = FDevice->Renderer();
            FLastDeviceError.clear();
        }
        FBackWidth = size.Width;
        FBackHeight = size.Height;
        // FHasDevice is set only once the device is fully set up and handed to the renderer, so
        // SetVSync never sees a device that is half made.
        FHasDevice = true;
        Trace(TEventType::Information, "Using OpenGL version %s", version);
        return S_OK;
    } catch (const std::exception& e) {
        DropDevice();
        // The next attempt falls due DeviceRetryNs after this failure. FrameLoop compares FRetryAt
        // with each iteration's start and also shortens its idle wait to reach it.
        FRetryAt = PerformanceCounter() + DeviceRetryNs;
        // Once: the loop tries again every two seconds, and a log full of the same line helps nobody.
        if (DeviceError() != e.what()) {
            {
                const std::lock_guard lock(FNameLock);
                FLastDeviceError = e.what();
            }
            Trace(TEventType::Error, "Failed to create OpenGL Device: %s", std::string(e.what()));
        }
        return E_FAIL;
    }
}

// The renderer lets go of the device before the device is destroyed, so it never holds a pointer
// to a dead device.
void TRenderThread::DropDevice() noexcept
{
    FRenderer.SetDevice(nullptr);
    FDevice.reset();
    FHasDevice = false;
}

// A new context in place of the old: every resource is realised again from its copy. Throws EGfxError.
void TRenderThread::RenewContext()
{
    // RenewContext throws if the new context cannot be made, and the callers catch that.
    FDevice->Reset(MakeContext());
    if (FOutput.NativeWindow)
        FDevice->SetSwapInterval(FVSync ? 1 : 0);
}

std::string FreshGuidText()
{
    std::string text;
    // Only the hexadecimal digits of the GUID's text are kept; every other character is dropped.
    for (const char c : TGUID::Create().ToString())
        if (std::isxdigit(static_cast<unsigned char>(c)))
            text += c;
    return text;
}

std::string TRenderThread::RendererName() const
{
    const std::lock_guard lock(FNameLock);
    return FRendererName;
}

std::string TRenderThread::DeviceError() const
{
    const std::lock_guard lock(FNameLock);
    return FLastDeviceError;
}

void TRenderThread::ForEachDeviceResource(const std::function<void(TDeviceResource&)>& Call)
{
    // Only these five registries receive lost/reset notices; textures and meshes are not among
    // them.
    for (TSharedResourceDataList* list : {&FEffects, &FLines, &FRenderingSurfaces, &FFonts, &FSprites})
        list->ForEach(Call);
}

void TRenderThread::DeviceStateHandling(HRESULT Status)
{
    // Only a lost device and one waiting for reset lead to any action. Every other status is just
    // logged, and an unknown status is logged with its value in hex.
    switch (Status) {
    case S_OK: break;
    case GFX_S_PRESENT_MODE_CHANGED: Trace(TEventType::Information, "Desktop configuration mode changed"); break;
    case GFX_S_PRESENT_OCCLUDED: Trace(TEventType::Information, "Surface presentation occluded"); break;
    case GFXERR_OUTOFVIDEOMEMORY: Trace(TEventType::Error, "Video Adapter is out of memory"); break;
    case GFXERR_DRIVERINTERNALERROR: Trace(TEventType::Error, "Driver error"); break;
    case GFXERR_DEVICELOST: DeviceLost(); break;
    case GFXERR_DEVICENOTRESET: ResetDevice(); break;
    case GFXERR_DEVICEREMOVED: Trace(TEventType::Error, "Video adapter removed"); break;
    case GFXERR_DEVICEHUNG: Trace(TEventType::Error, "Video adapter reset by OS"); break;
    default: Trace(TEventType::Warning, "Invalid Device Status: $%x", static_cast<std::uint32_t>(Status)); break;
    }
}

void TRenderThread::DeviceLost()
{
    Trace(TEventType::Information, "Graphic adapter is in lost state");
    // The OnDeviceLost handler runs before any resource hears of the loss.
    if (OnDeviceLost)
        OnDeviceLost(*this);
    ForEachDeviceResource([](TDeviceResource& R) { R.OnLostDevice(); });
}

void TRenderThread::ResetDevice()
{
    Trace(TEventType::Information, "Reseting device");
    try {
        RenewContext();
    } catch (const std::exception& e) {
        Trace(TEventType::Warning, "Failed to reset device: %s", e.what());
        // If reset fails, RebuildDevice tries a new context once more, and if that fails too it
        // drops the device and turns rendering off.
        RebuildDevice();
        return;
    }
    ForEachDeviceResource([](TDeviceResource& R) { R.OnResetDevice(); });
}

// ---------------------------------------------------------------------------------------------------
// Messages

void TRenderThread::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    // A nonzero WParam means enabled. The procedure's result is the HRESULT that Ask returns to
    // the caller.
    case WM_RENDER_SET_RENDERING_ENABLED: Message.Result = DoSetRenderingEnabled(Message.WParam != 0); break;
    case WM_RENDER_RELOAD_DEVICES: Message.Result = RebuildDevice(); break;
    default:
        // Messages these two cases don't handle go to the renderer first, and to the base class
        // only if the renderer declines them.
        if (!FRenderer.HandleMessage(Message))
            TCustomCOMThread::WndProc(Message);
        break;
    }
}

// With a device, every resource is told the device is lost, the context is renewed, and then every
// resource is told to reset. Without a device, one is created.
HRESULT TRenderThread::RebuildDevice()
{
    HRESULT result = S_OK;
    if (FDevice) {
        try {
            ForEachDeviceResource([](TDeviceResource& R) { R.OnLostDevice(); });
            RenewContext();
            ForEachDeviceResource([](TDeviceResource& R) { R.OnResetDevice(); });
        } catch (const std::exception& e) {
            Trace(TEventType::Error, "Failed to create OpenGL Device: %s", std::string(e.what()));
            DropDevice();
            result = E_FAIL;
        }
    } else {
        result = CreateDevice();
    }
    // On any failure rendering is disabled, and only WM_RENDER_SET_RENDERING_ENABLED can turn it
    // back on.
    if (Failed(result))
        FRenderingEnabled = false;
    return result;
}

HRESULT TRenderThread::DoSetRenderingEnabled(bool Value)
{
    // S_FALSE means the flag already had the requested value.
    return FRenderingEnabled.exchange(Value) == Value ? S_FALSE : S_OK;
}

// Sent to the thread's window; from the render thread itself the procedure runs at once.
HRESULT TRenderThread::Ask(std::uint32_t Message, std::uintptr_t WParam)
{
    const auto result = SendMessage(WndHandle(), Message, WParam, 0);
    // An empty result, meaning the message was not delivered, becomes E_FAIL.
    return result ? static_cast<HRESULT>(*result) : E_FAIL;
}

HRESULT TRenderThread::SetRenderingEnabled(bool Value)
{
    return Ask(WM_RENDER_SET_RENDERING_ENABLED, Value);
}

HRESULT TRenderThread::SetVSync(bool Value)
{
    // The new setting is stored in any case. With a device, ReloadDevices applies it through
    // RenewContext's swap interval; without one, CreateDevice picks it up later.
    if (FVSync.exchange(Value) == Value)
        return S_FALSE;
    return FHasDevice ? ReloadDevices() : S_OK;
}

HRESULT TRenderThread::ReloadDevices()
{
    return Ask(WM_RENDER_RELOAD_DEVICES, 0);
}

void TRenderThread::ShowMessageBox(const std::string& Title, const std::string& Text)
{
    if (OnMessageBox)
        OnMessageBox(Title, Text);
    else
        Trace(TEventType::Warning, "%s: %s", Title, Text);
}

// ---------------------------------------------------------------------------------------------------
// The frame loop

bool TRenderThread::PumpMessages()
{
    TQueuedMessage msg;
    while (PeekMessage(msg)) {
        // WM_QUIT ends FrameLoop, and any messages queued behind it are left unprocessed.
        if (msg.Message == WM_QUIT)
            return false;
        ProcessMessage(msg);
    }
    // Messages sent from other threads are served after the queue has been emptied.
    ProcessSentMessages();
    return true;
}

int TRenderThread::FrameLoop()
{
    std::int64_t previousStart = 0;
    std::int64_t lastWaitEnd = PerformanceCounter();
    while (!Terminated()) {
        const std::int64_t start = PerformanceCounter();
        // The first iteration reports a duration of 0. After that, a start of 1,016,666,667
        // following 1,000,000,000 gives 0.016666667 seconds.
        const double duration = previousStart ? static_cast<double>(start - previousStart) / NsPerSecond : 0;
        previousStart = start;
        if (!PumpMessages())
            break;
        bool rendered = false;
        try {
            if (FFlags & roGraphics) {
                // A missing device is retried only after initialization, and only once FRetryAt
                // has passed.
                if (!FDevice && Initialized() && start >= FRetryAt)
                    CreateDevice();
                // S_FALSE here stands for having no device at all, and leads to neither drawing
                // nor state handling.
                const HRESULT state = FDevice ? FDevice->DeviceState() : S_FALSE;
                if (state == S_OK) {
                    UpdateClientSize();
                    // A minimised window: nothing to draw into, and nothing to say about it every frame.
                    const bool visible = FClientWidth > 0 && FClientHeight > 0;
                    if (FRenderingEnabled && visible)
                        rendered = RenderSceneries(duration) >= 0;
                } else if (state != S_FALSE) {
                    DeviceStateHandling(state);
                }
            }
        } catch (...) {
            Trace(TEventType::Warning, "Renderer exception: %s", ExceptionMessage(std::current_exception()));
        }
        // Input devices are processed on every iteration, with or without graphics or a frame.
        Renderer().ProcessInputDevices(duration);
        FPacer.SetRenderRate(FRenderRate);
        if (!rendered) {
            // Nothing drawn: wait for a message or one period (until the next try at a device at most).
            std::int64_t wait = FRenderRate > 0 ? NsPerSecond / FRenderRate : IdlePeriodNs;
            if ((FFlags & roGraphics) && !FDevice && Initialized())
                wait = std::clamp<std::int64_t>(FRetryAt - PerformanceCounter(), 0, wait);
            IdleWait(wait);
            lastWaitEnd = PerformanceCounter();
            continue;
        }
        // The pacer is given the time since the last wait ended, which is roughly how long
        // rendering this frame took.
        const TPacingDecision decision = FPacer.Decide(PerformanceCounter() - lastWaitEnd);
        // The frame after which rendering stopped is shown however late it came, and at once: no frame
        // follows to take its place, and whoever stopped the rendering is told only after it was shown (a
        // pacing wait would serve that request first).
        const bool last = !FRenderingEnabled;
        bool present = decision.Present || last;
        if (present && !last && decision.WaitNs > 0)
            present = PacingWait(decision.WaitNs);
        lastWaitEnd = PerformanceCounter();
        if (present && FDevice) {
            try {
                DeviceStateHandling(FDevice->Present());
            } catch (...) {
                Trace(TEventType::Warning, "Renderer exception: %s", ExceptionMessage(std::current_exception()));
            }
            // The pacer is told the moment the presentation happened, and its FPS is copied into
            // FFPS.
            FPacer.Presented(lastWaitEnd);
            FFPS = FPacer.FPS();
            ++FPresentedFrames;
        }
    }
    return 0;
}

HRESULT TRenderThread::RenderSceneries(double Duration) noexcept
try {
    // Drawing goes to the back buffer, with a viewport covering its whole size. A failed clear is
    // only logged and does not stop the frame.
    FDevice->SetRenderTarget(nullptr);
    const TGfxSize size = FDevice->BackBufferSize();
    FDevice->SetViewport({0, 0, size.Width, size.Height});
    if (Failed(FDevice->Clear({}, gcTarget, 0xFF000000, 1, 0)))
        Trace(TEventType::Warning, "Clear of Main view port failed");
    return FRenderer.RenderFrames(Duration);
} catch (...) {
    Trace(TEventType::Warning, "RenderSceneries exception: %s", ExceptionMessage(std::current_exception()));
    return E_FAIL;
}

void TRenderThread::IdleWait(std::int64_t Ns)
{
    pollfd queue{MessageQueueDescriptor(), POLLIN, 0};
    // The wait ends early as soon as the message queue's descriptor is readable. Nanoseconds are
    // rounded up to whole milliseconds, so 16,666,666 ns becomes 17 ms.
    MsgPoll({&queue, 1}, static_cast<int>((Ns + 999'999) / 1'000'000));
}

bool TRenderThread::PacingWait(std::int64_t Ns)
{
    itimerspec due{};
    // The wait is split into seconds and nanoseconds: 1,500,000,000 becomes 1 s and 500,000,000
    // ns. Ns must be positive, because an all-zero value would disarm the timer instead; FrameLoop
    // passes only positive waits.
    due.it_value.tv_sec = static_cast<time_t>(Ns / NsPerSecond);
    due.it_value.tv_nsec = static_cast<long>(Ns % NsPerSecond);
    // The flag is cleared before arming, so that only a _Finalize that runs during this wait
    // cancels it.
    FPacingCancelled = false;
    if (::timerfd_settime(FTimer, 0, &due, nullptr) != 0) {
        Trace(TEventType::Warning, "Failed to activate Presentation timer: %s", ErrnoText());
        return false;
    }
    // Messages sent to this thread meanwhile are served: a caller never waits a whole frame for us.
    const int timeoutMs = static_cast<int>(2 * ((Ns + 999'999) / 1'000'000));
    const std::int64_t until = PerformanceCounter() + Ns;
    for (;;) {
        pollfd timer{FTimer, POLLIN, 0};
        const int ready = MsgPoll({&timer, 1}, timeoutMs);
        if (ready > 0) {
            std::uint64_t expirations = 0;
            // On a non-blocking timer, a readable signal with nothing to read gives EAGAIN. Before
            // the deadline the wait continues; after it, the frame is presented anyway.
            if (::read(FTimer, &expirations, sizeof expirations) < 0 && errno == EAGAIN && PerformanceCounter() < until)
                continue;
            return true;
        }
        // _Finalize, run by a message served during MsgPoll, stops the timer and sets the flag.
        // The wait then ends without a frame.
        if (FPacingCancelled)
            return false;
        if (ready == 0) {
            Trace(TEventType::Warning, "Presentation timer is not operationnal");
            // If the timer did not fire, the frame is still presented, so a broken timer cannot
            // freeze the display.
            return true;
        }
        // A poll interrupted by a signal is simply retried with the same timeout.
        if (errno == EINTR)
            continue;
        Trace(TEventType::Warning, "Presentation timer failed: %s", ErrnoText());
        return false;
    }
}

// ---------------------------------------------------------------------------------------------------
// Window and main view

void TRenderThread::UpdateClientSize() noexcept
{
    // With a window, the client size comes from the context; off screen it is the back buffer's,
    // so the two scales match.
    const TGfxSize size = FOutput.NativeWindow ? FDevice->Context().ClientSize() : FDevice->BackBufferSize();
    FClientWidth = size.Width;
    FClientHeight = size.Height;
}

TPoint TRenderThread::GetMainViewPos(const TPoint& ScreenPos) const noexcept
{
    // The sizes are widened to long long so the products cannot overflow int. If any size is zero
    // or negative, the point is returned as it is.
    const long long cw = FClientWidth, ch = FClientHeight, bw = FBackWidth, bh = FBackHeight;
    if (cw <= 0 || ch <= 0 || bw <= 0 || bh <= 0)
        return ScreenPos;
    // Example: with an 800x600 client and a 1600x1200 back buffer, the screen point (100,50) maps
    // to (200,100). The division truncates.
    return {static_cast<int>(ScreenPos.X * bw / cw), static_cast<int>(ScreenPos.Y * bh / ch)};
}

TPoint TRenderThread::GetScreenPos(const TPoint& MainViewPos) const noexcept
{
    const long long cw = FClientWidth, ch = FClientHeight, bw = FBackWidth, bh = FBackHeight;
    if (cw <= 0 || ch <= 0 || bw <= 0 || bh <= 0)
        return MainViewPos;
    // This is the reverse of GetMainViewPos: (200,100) maps back to (100,50) with the same sizes.
    return {static_cast<int>(cw * MainViewPos.X / bw), static_cast<int>(ch * MainViewPos.Y / bh)};
}

// ---------------------------------------------------------------------------------------------------
// Shared resources

namespace {

// The registries' operations log their failures as errors: a resource that could not be had shows as a
// hole in the HUD.
HRESULT NamedFailure(const TObject& Sender, const char* Operation, const std::string& Name)
{
    // These helpers only have an exception to report when they are called from a catch block, as
    // every caller here does.
    const std::exception_ptr error = std::current_exception();
    Trace(Sender, TEventType::Error, std::string(Operation) + " exception for %s: %s", Name, ExceptionMessage(error));
    return ExceptionToHResult(error);
}

HRESULT Failure(const TObject& Sender, const char* Operation)
{
    const std::exception_ptr error = std::current_exception();
    Trace(Sender, TEventType::Error, std::string(Operation) + " exception: %s", ExceptionMessage(error));
    return ExceptionToHResult(error);
}

} // namespace

HRESULT TRenderThread::AddTexture(const std::string& Name, TTexture*& TextureData) noexcept
try {
    return FTextures.Add(Name, TextureData);
} catch (...) {
    return NamedFailure(*this, "AddTexture", Name);
}

HRESULT TRenderThread::AddTexture(const std::string& Name, std::shared_ptr<TGfxTexture> Texture, TTexture*& TextureData) noexcept
try {
    // The texture is attached only when the name could be added; a failed Add leaves Texture
    // unused.
    const HRESULT result = FTextures.Add(Name, TextureData);
    if (Succeeded(result))
        FTextures.SetResource(*TextureData, std::move(Texture));
    return result;
} catch (...) {
    return NamedFailure(*this, "AddTexture", Name);
}

HRESULT TRenderThread::ReleaseTexture(TTexture* TextureData) noexcept
try {
    return FTextures.Release(TextureData);
} catch (...) {
    return Failure(*this, "ReleaseTexture");
}

TTexture* TRenderThread::GetTexture(const std::string& Name) const noexcept
{
    return FTextures.Get(Name);
}

std::shared_ptr<TGfxTexture> TRenderThread::TextureOfPicture(unsigned char* Pixels, int Width, int Height) const
{
    // The unique_ptr frees stb's pixels on every path, including exceptions thrown by
    // CreateTexture or Lock.
    const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(Pixels, stbi_image_free);
    auto texture = CreateTexture(Width, Height, TGfxFormat::A8R8G8B8);
    const TGfxLockedBytes lock = texture->Lock();
    const std::span<std::uint8_t> bytes = lock.Bytes();
    // Every caller passes 4 desired channels to stb, so each pixel is four bytes whatever the file
    // holds. Red and blue swap places: 10,20,30,40 becomes 30,20,10,40.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {   // RGBA to B, G, R, A
        bytes[i] = pixels.get()[i + 2];
        bytes[i + 1] = pixels.get()[i + 1];
        bytes[i + 2] = pixels.get()[i];
        bytes[i + 3] = pixels.get()[i + 3];
    }
    return texture;
}

HRESULT TRenderThread::LoadTextureFromFile(const std::string& FileName, TTexture*& TextureData) noexcept
try {
    const HRESULT added = FTextures.Add(FileName, TextureData);
    if (Failed(added))
        return added;
    // A name that already has a resource is not loaded again; S_FALSE tells the caller it shares
    // the existing texture.
    if (FTextures.Resource(*TextureData))
        return S_FALSE;
    Trace(TEventType::Information, "Loading Texture from \"%s\"", FileName);
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(FileName.c_str(), &width, &height, &channels, 4);
    if (!pixels) {
        Trace(TEventType::Warning, "Failed to load texture from %s: %s", FileName, std::string(stbi_failure_reason()));
        return E_FAIL;
    }
    FTextures.SetResource(*TextureData, TextureOfPicture(pixels, width, height));
    // The result of Add is returned, so a successful load reports whatever Add reported.
    return added;
} catch (...) {
    return NamedFailure(*this, "LoadTextureFromFile", FileName);
}

HRESULT TRenderThread::LoadTextureFromResource(const TResourceModule& Module, const std::string& ResourceName, TTexture*& TextureData) noexcept
try {
    const HRESULT added = FTextures.Add(ResourceName, TextureData);
    if (Failed(added))
        return added;
    if (FTextures.Resource(*TextureData))
        return S_FALSE;
    // Texture resources are looked up under the type "png".
    const std::optional<std::span<const std::uint8_t>> data = Module.Find(ResourceName, "png");
    if (!data) {
        Trace(TEventType::Warning, "Failed to load texture from resource %s: %s", ResourceName, std::string("no such resource"));
        return E_FAIL;
    }
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(data->data(), static_cast<int>(data->size()), &width, &height, &channels, 4);
    if (!pixels) {
        Trace(TEventType::Warning, "Failed to load texture from resource %s: %s", ResourceName, std::string(stbi_failure_reason()));
        return E_FAIL;
    }
    FTextures.SetResource(*TextureData, TextureOfPicture(pixels, width, height));
    return added;
} catch (...) {
    return NamedFailure(*this, "LoadTextureFromResource", ResourceName);
}

HRESULT TRenderThread::AddShared(TSharedResourceDataList& List, const char* Operation, const std::string& Name,
                                 std::shared_ptr<TDeviceResource> Resource, TSharedResource*& Data) noexcept
try {
    const HRESULT result = List.Add(Name, Data);
    // A null Resource leaves the entry registered but with nothing attached.
    if (Succeeded(result) && Resource)
        List.SetResource(*Data, std::move(Resource));
    return result;
} catch (...) {
    return NamedFailure(*this, Operation, Name);
}

HRESULT TRenderThread::ReleaseShared(TSharedResourceDataList& List, const char* Operation, TSharedResource* Data) noexcept
try {
    return List.Release(Data);
} catch (...) {
    return Failure(*this, Operation);
}

std::shared_ptr<TGfxTexture> TRenderThread::CreateTexture(int Width, int Height, TGfxFormat Format) const
{
    return std::make_shared<TGfxTexture>(FGarbage, Width, Height, Format, false);
}

std::shared_ptr<TGfxTexture> TRenderThread::CreateRenderTarget(int Width, int Height) const
{
    // This differs from CreateTexture only by its fixed format and its last constructor argument
    // being true.
    return std::make_shared<TGfxTexture>(FGarbage, Width, Height, TGfxFormat::A8R8G8B8, true);
}

std::shared_ptr<TGfxVertexBuffer> TRenderThread::CreateVertexBuffer(TGfxVertexFormat Format, std::uint32_t VertexCount) const
{
    return std::make_shared<TGfxVertexBuffer>(FGarbage, Format, VertexCount);
}

std::shared_ptr<TGfxIndexBuffer> TRenderThread::CreateIndexBuffer(std::uint32_t IndexCount, bool Wide) const
{
    return std::make_shared<TGfxIndexBuffer>(FGarbage, IndexCount, Wide);
}

HRESULT TRenderThread::LoadMesh(const std::string& Name, const std::string& Path, TSharedResource*& MeshData,
                                const std::function<void()>& Announce, const std::function<TGfxMeshData()>& Read)
{
    const HRESULT added = FMeshes.Add(Name, MeshData);
    if (Failed(added))
        return added;
    // As with textures, a mesh that is already loaded is shared under its name, and Announce and
    // Read are not called.
    if (FMeshes.Resource(*MeshData))
        return S_FALSE;
    Announce();
    try {
        FMeshes.SetResource(*MeshData, std::make_shared<TMeshResource>(Read(), Path));
    } catch (const std::exception& e) {
        // Read's failures, a missing resource included, are logged as warnings and come back as
        // E_FAIL.
        Trace(TEventType::Warning, "Failed to load mesh from \"%s\": %s", Name, std::string(e.what()));
        return E_FAIL;
    }
    return S_OK;
}

HRESULT TRenderThread::LoadMeshFromFile(const std::string& FileName, TSharedResource*& MeshData, float, int DesiredFacesCount,
                                        std::uint32_t Options) noexcept
try {
    // The name is the file name as given, and the mesh resource is handed the folder that contains
    // it.
    return LoadMesh(
        FileName, std::filesystem::path(FileName).parent_path().string(), MeshData,
        [&] { Trace(TEventType::Information, "Loading mesh from \"%s\"", FileName); },
        [&] { return LoadXMesh(FileName, Options, DesiredFacesCount); });
} catch (...) {
    return NamedFailure(*this, "LoadMeshFromFile", FileName);
}

HRESULT TRenderThread::LoadMeshFromResource(const TResourceModule& Module, const std::string& ResourceName, const std::string& ResourceType,
                                            TSharedResource*& MeshData, float, int DesiredFacesCount, std::uint32_t Options) noexcept
try {
    const std::string program = Module.FileName();
    const auto announce = [&] {
        Trace(TEventType::Information, "Loading mesh from resource \"%s\\%s\" of file \"%s\"", ResourceType, ResourceName, program);
    };
    // Resource meshes are keyed as type, a backslash, then name, and carry "@" followed by the
    // program's file name as their path.
    return LoadMesh(ResourceType + "\\" + ResourceName, "@" + program, MeshData, announce, [&] {
        const auto bytes = Module.Find(ResourceName, ResourceType);
        if (!bytes)
            throw std::runtime_error("the program holds no such resource");
        return LoadXMesh(*bytes, Options, DesiredFacesCount);
    });
} catch (...) {
    return NamedFailure(*this, "LoadMeshFromResource", ResourceName);
}

HRESULT TRenderThread::LoadEffect(const std::string& Name, TSharedResource*& EffectData, const std::function<void()>& Announce,
                                  const std::function<TGfxEffectSource()>& Read)
{
    const HRESULT added = FEffects.Add(Name, EffectData);
    // A failed Add and an effect that is already loaded both return Add's own result.
    if (Failed(added) || FEffects.Resource(*EffectData))
        return added;
    Announce();
    std::shared_ptr<TGfxEffect> effect;
    try {
        effect = std::make_shared<TGfxEffect>(Read(), FGarbage);
        // Compiled now when there is a device that works, so that a mistake shows at the load, not at
        // the first frame; otherwise at its first use.
        if (HasDevice())
            Send([&](TGfxDevice* Device) {
                if (Device && !Device->Lost())
                    Device->CompileEffect(*effect);
            });
    } catch (const std::exception& e) {
        // The compiler's messages are shown; a file that cannot be read is only logged.
        if (dynamic_cast<const EGfxEffectError*>(&e) || dynamic_cast<const EGfxError*>(&e))
            ShowMessageBox("Effect compilation error", e.what());
        Trace(TEventType::Warning, "Failed to load Effect from %s: %s", Name, std::string(e.what()));
        return E_FAIL;
    }
    FEffects.SetResource(*EffectData, std::make_shared<TEffectResource>(std::move(effect)));
    return S_OK;
}

namespace {

// An effect's text from a file: only a regular file of effect size, so that a path naming a device or a
// pipe cannot hang or exhaust the loader.
std::optional<std::string> ReadEffectFile(const std::filesystem::path& Path, std::string& Why)
{
    std::error_code error;
    // The error_code overloads never throw; a path that cannot be examined reports the error's
    // message.
    if (!std::filesystem::is_regular_file(Path, error)) {
        Why = error ? error.message() : std::string("not a file");
        return std::nullopt;
    }
    // When file_size fails with an error_code, it returns the largest uintmax_t. Such a file is
    // refused as too large.
    if (std::filesystem::file_size(Path, error) > GfxMaxEffectSize) {
        Why = Format("larger than %d bytes", static_cast<int>(GfxMaxEffectSize));
        return std::nullopt;
    }
    std::ifstream file(Path, std::ios::binary);
    if (!file) {
        Why = std::strerror(errno);
        return std::nullopt;
    }
    // The whole file is read as bytes, with no newline translation.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

HRESULT TRenderThread::LoadEffectFromFile(const std::string& FileName, TSharedResource*& EffectData) noexcept
try {
    // The folder is taken once, outside the lambdas, and every include resolves against it.
    const std::filesystem::path folder = std::filesystem::path(FileName).parent_path();
    return LoadEffect(
        FileName, EffectData, [&] { Trace(TEventType::Information, "Loading Effect from \"%s\"", FileName); },
        [&] {
            std::string why;
            const std::optional<std::string> text = ReadEffectFile(FileName, why);
            if (!text)
                throw std::runtime_error(Format("cannot read \"%s\": %s", FileName, why));
            // Includes are the effect's neighbours: a name that leaves its folder is refused.
            return ParseEffect(*text, std::filesystem::path(FileName).filename().string(),
                               [&](const std::string& Include) -> std::optional<std::string> {
                                   const std::filesystem::path path(Include);
                                   // Any ".." component is refused, even one that would lead back
                                   // inside the folder, as in "a/../b".
                                   if (path.is_absolute() || std::find(path.begin(), path.end(), "..") != path.end())
                                       return std::nullopt;
                                   std::string ignored;
                                   return ReadEffectFile(folder / path, ignored);
                               });
        });
} catch (...) {
    return NamedFailure(*this, "LoadEffectFromFile", FileName);
}

HRESULT TRenderThread::LoadEffectFromResource(const TResourceModule& Module, const std::string& ResourceName, TSharedResource*& EffectData) noexcept
try {
    // Missing resources are logged with their type appended after a dot; an empty type appends
    // nothing.
    const auto text = [&](const std::string& Name, const std::string& Type) -> std::optional<std::string> {
        const auto bytes = Module.Find(Name, Type);
        if (!bytes) {
            Trace(TEventType::Warning, "Failed to load resource \"%s\"", Name + (Type.empty() ? "" : "." + Type));
            return std::nullopt;
        }
        return std::string(bytes->begin(), bytes->end());
    };
    return LoadEffect(
        ResourceName, EffectData, [&] { Trace(TEventType::Information, "Loading Effect from resource \"%s\"", ResourceName); },
        [&] {
            // The main effect must be of type "FX". ParseEffect is given its name with ".fx"
            // appended.
            const std::optional<std::string> source = text(ResourceName, "FX");
            if (!source)
                throw std::runtime_error(Format("the program holds no effect \"%s\"", ResourceName));
            return ParseEffect(*source, ResourceName + ".fx", [&](const std::string& Include) {
                // ResourceNameOf splits each include into the name and type under which the module
                // is searched.
                const auto [name, type] = ResourceNameOf(Include);
                return text(name, type);
            });
        });
} catch (...) {
    return NamedFailure(*this, "LoadEffectFromResource", ResourceName);
}

std::shared_ptr<TGfxEffect> TRenderThread::Effect(const TSharedResource* EffectData) const
{
    // A null handle, or an entry whose resource is not an effect, gives a null effect rather than
    // an error.
    if (!EffectData)
        return nullptr;
    auto resource = std::dynamic_pointer_cast<TEffectResource>(FEffects.Resource(*EffectData));
    return resource ? resource->Effect : nullptr;
}

HRESULT TRenderThread::CreateLine(const std::string& Name, TSharedResource*& LineData, float Width, bool GLStyle, bool AntiAlias) noexcept
try {
    // The line is fully configured before AddLine registers it, so it is never registered half set
    // up.
    auto line = std::make_shared<TLineResource>();
    line->Line.SetWidth(Width);
    line->Line.SetGLLines(GLStyle);
    line->Line.SetAntialias(AntiAlias);
    return AddLine(Name, LineData, std::move(line));
} catch (...) {
    return NamedFailure(*this, "CreateLine", Name);
}

HRESULT TRenderThread::CreateFont(const std::string& Name, TSharedResource*& FontData, const std::string& FontName,
                                  int VerticalSize, int Weight, bool Italic, int PitchAndFamily, int Width) noexcept
try {
    std::shared_ptr<TGfxFont> font;
    std::string warning;
    try {
        // The font library is created on first use, and the lock shares it among threads that call
        // CreateFont at the same time.
        const std::lock_guard lock(FFontLibraryLock);
        if (!FFontLibrary)
            FFontLibrary = std::make_unique<TGfxFontLibrary>(FGarbage);
        font = FFontLibrary->CreateFont({FontName, VerticalSize, Width, Weight, Italic, PitchAndFamily}, warning);
    } catch (const std::exception& e) {
        // Failures of the library are warnings and E_FAIL. Only failures while registering reach
        // the outer handler, which logs them as errors.
        Trace(TEventType::Warning, "Failed to Create font \"%s\" from %s: %s", Name, FontName, e.what());
        return E_FAIL;
    }
    if (!warning.empty())
        Trace(TEventType::Warning, "%s", warning);
    return AddFont(Name, FontData, std::make_shared<TFontResource>(std::move(font)));
} catch (...) {
    return NamedFailure(*this, "CreateFont", Name);
}

TPicture TRenderThread::Screenshot()
{
    // The back buffer is read on the render thread through Send; with no device the picture comes
    // back empty.
    return Send([](TGfxDevice* Device) { return Device ? Device->ReadBackBuffer() : TPicture(); });
}
