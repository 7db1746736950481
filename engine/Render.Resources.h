#pragma once
// The registries of shared device resources, by name: one texture, sprite or font used by many objects is
// made once and counted. Used from the render thread and from the HUD's own thread, so each registry has
// its own lock. The last release drops the resource; the GL objects it held go to the device's garbage and
// are deleted on the render thread.

#include "Platform.Gfx.Effect.h"
#include "Platform.Gfx.Font.h"
#include "Platform.Gfx.Line.h"
#include "Platform.Gfx.Resources.h"
#include "Platform.Gfx.Sprite.h"
#include "System.HResult.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// What the render thread tells a shared resource whose GL objects are lost with the context, and when a
// new context is ready. Neither is called with a registry's lock held.
class TDeviceResource {
public:
    virtual ~TDeviceResource() = default;
    virtual void OnLostDevice() {}
    virtual void OnResetDevice() {}
};

// One entry: a name, how many hold it, and the resource (empty until set, or when its load failed).
template <class TResource>
struct TResourceEntry {
    std::string FName;
    int FRefCount = 0;
    std::shared_ptr<TResource> FResource;
};

template <class TResource>
class TResourceDataList {
public:
    using TEntry = TResourceEntry<TResource>;

    explicit TResourceDataList(bool CaseSensitive = true) : FCaseSensitive(CaseSensitive) {}

    // A non-empty name already present: that entry, counted once more, and S_FALSE. Otherwise a new entry
    // counted once and S_OK; an empty name always makes a new one.
    HRESULT Add(const std::string& Name, TEntry*& Entry)
    {
        const std::lock_guard lock(FLock);
        if (!Name.empty())
            if (TEntry* found = Find(Name)) {
                ++found->FRefCount;
                Entry = found;
                return S_FALSE;
            }
        auto entry = std::make_unique<TEntry>();
        entry->FName = Name;
        entry->FRefCount = 1;
        Entry = entry.get();
        FItems.insert(std::upper_bound(FItems.begin(), FItems.end(), Name,
                                       [this](const std::string& N, const auto& E) { return Compare(N, E->FName) < 0; }),
                      std::move(entry));
        return S_OK;
    }

    // E_INVALIDARG for nullptr or an entry not in the list; S_FALSE while others hold it; S_OK when this
    // was the last holder: the entry is gone, and with it the resource unless someone else keeps it.
    HRESULT Release(TEntry* Entry)
    {
        std::shared_ptr<TResource> last;   // dropped after the lock: its destructor may take locks of its own
        {
            const std::lock_guard lock(FLock);
            const auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& E) { return E.get() == Entry; });
            if (!Entry || it == FItems.end())
                return E_INVALIDARG;
            if (--Entry->FRefCount > 0)
                return S_FALSE;
            last = std::move(Entry->FResource);
            FItems.erase(it);
        }
        return S_OK;
    }

    // One more holder of an entry already held; E_INVALIDARG for nullptr or an entry not in the list.
    HRESULT AddRef(TEntry* Entry)
    {
        const std::lock_guard lock(FLock);
        if (!Entry || std::none_of(FItems.begin(), FItems.end(), [&](const auto& E) { return E.get() == Entry; }))
            return E_INVALIDARG;
        ++Entry->FRefCount;
        return S_OK;
    }

    TEntry* Get(const std::string& Name) const
    {
        const std::lock_guard lock(FLock);
        return Find(Name);
    }
    // The resource of an entry; and storing one, which replaces what the entry held.
    std::shared_ptr<TResource> Resource(const TEntry& Entry) const
    {
        const std::lock_guard lock(FLock);
        return Entry.FResource;
    }
    void SetResource(TEntry& Entry, std::shared_ptr<TResource> Resource)
    {
        std::shared_ptr<TResource> old;
        const std::lock_guard lock(FLock);
        old = std::exchange(Entry.FResource, std::move(Resource));
    }
    // Every resource held, taken under the lock and called without it.
    void ForEach(const std::function<void(TResource&)>& Call) const
    {
        std::vector<std::shared_ptr<TResource>> resources;
        {
            const std::lock_guard lock(FLock);
            for (const auto& e : FItems)
                if (e->FResource)
                    resources.push_back(e->FResource);
        }
        for (const auto& r : resources)
            Call(*r);
    }
    std::size_t Count() const
    {
        const std::lock_guard lock(FLock);
        return FItems.size();
    }

private:
    int Compare(const std::string& A, const std::string& B) const
    {
        if (FCaseSensitive)
            return A.compare(B);
        for (std::size_t i = 0; i < std::min(A.size(), B.size()); ++i) {
            const int a = std::tolower(static_cast<unsigned char>(A[i])), b = std::tolower(static_cast<unsigned char>(B[i]));
            if (a != b)
                return a - b;
        }
        return static_cast<int>(A.size()) - static_cast<int>(B.size());
    }
    TEntry* Find(const std::string& Name) const
    {
        const auto it = std::lower_bound(FItems.begin(), FItems.end(), Name,
                                         [this](const auto& E, const std::string& N) { return Compare(E->FName, N) < 0; });
        for (auto i = it; i != FItems.end() && Compare((*i)->FName, Name) == 0; ++i)
            if (!(*i)->FName.empty())
                return i->get();
        return nullptr;
    }

    mutable std::mutex FLock;
    bool FCaseSensitive;
    std::vector<std::unique_ptr<TEntry>> FItems;   // sorted by name
};

// Swaps a held entry for another: the new one is held once more, the old one let go. Without a list (a
// scene with no render thread) only the pointer is stored. Throws for an entry that is not in the list.
template <class TResource>
void ExchangeHeld(TResourceDataList<TResource>* List, TResourceEntry<TResource>*& Held, TResourceEntry<TResource>* Value)
{
    if (Held == Value)
        return;
    if (List && Value && Failed(List->AddRef(Value)))
        throw std::invalid_argument("the resource is not registered");
    TResourceEntry<TResource>* old = std::exchange(Held, Value);
    if (List && old)
        List->Release(old);
}

using TTexture = TResourceEntry<TGfxTexture>;
using TTextureDataList = TResourceDataList<TGfxTexture>;
// The kinds whose resources come with the sprites, fonts, lines, meshes, effects, render-to-texture
// surfaces, input and sound: each is a TDeviceResource of its own kind.
using TSharedResource = TResourceEntry<TDeviceResource>;
using TSharedResourceDataList = TResourceDataList<TDeviceResource>;

// A sprite of the registry: gathers rectangles while its object draws. It holds no GL object.
class TSpriteResource : public TDeviceResource {
public:
    TGfxSprite Sprite;
};

// A font of the registry; its glyph atlas is shared with every font of the same face, size and weight.
class TFontResource : public TDeviceResource {
public:
    explicit TFontResource(std::shared_ptr<TGfxFont> AFont) : Font(std::move(AFont)) {}
    const std::shared_ptr<TGfxFont> Font;
};

// A line of the registry: its width and styles, and what is drawn between its Begin and End.
class TLineResource : public TDeviceResource {
public:
    TGfxLine Line;
};

// The target of a view that draws into a surface of its own.
class TRenderingSurfaceResource : public TDeviceResource {
public:
    std::shared_ptr<TGfxTexture> Target;
};

// An effect of the registry, loaded from a file or from the program's resources.
class TEffectResource : public TDeviceResource {
public:
    explicit TEffectResource(std::shared_ptr<TGfxEffect> AEffect) : Effect(std::move(AEffect)) {}
    const std::shared_ptr<TGfxEffect> Effect;
};
