#pragma once
// A scenery with the world as the application builds it: the Earth, the ground (home) on it, and whatever
// the test places relative to the ground.

#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Velt.World.Earth.h"

#include <memory>

struct TWorldFixture {
    // With a terrain, the ground is a flat square of 2 km with a mesh to meet; its picture cannot be loaded
    // without a render thread, which leaves the square bare.
    explicit TWorldFixture(double HomeLongitude = 0, double HomeLatitude = 0, double HomeAltitude = 0, bool Terrain = false)
    {
        auto scenery = std::make_unique<TScenery>(Renderer);
        Scenery = scenery.get();
        Renderer.AddScenery(false, std::move(scenery));
        Renderer.Initialize();
        auto earth = std::make_unique<TEarthSpacialObject>(*Scenery);
        Earth = earth.get();
        Scenery->AddSpacialObject(false, std::move(earth));
        std::unique_ptr<TGroundMesh> ground;
        if (Terrain) {
            auto terrain = std::make_unique<TTerrainMesh>(*Scenery, Earth);
            terrain->FileName = "no such picture.png";
            terrain->Width = terrain->Height = 2000;
            ground = std::move(terrain);
        } else {
            ground = std::make_unique<TGroundMesh>(*Scenery, Earth);
        }
        Ground = ground.get();
        Earth->AddChild(false, std::move(ground));
        Ground->SetCoordinates(HomeLongitude, HomeLatitude, HomeAltitude);
        Earth->UpdateGroundReference(Ground);
    }
    // A mesh of type T placed on the ground at the coordinates.
    template <class T>
    T* Place(double Longitude, double Latitude, double Altitude)
    {
        auto owned = std::make_unique<T>(*Scenery);
        T* mesh = owned.get();
        Ground->AddChild(false, std::move(owned));
        mesh->SetGround(Ground);
        mesh->SetCoordinates(Longitude, Latitude, Altitude);
        return mesh;
    }
    void Frame() { Scenery->RenderFrame(0.02); }

    TRenderer Renderer;
    TScenery* Scenery = nullptr;
    TEarthSpacialObject* Earth = nullptr;
    TGroundMesh* Ground = nullptr;
};
