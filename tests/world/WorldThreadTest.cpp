// Coordinates written by a telemetry thread while the render thread's frames run: every frame sees a mesh
// wholly at one place or wholly at the other, and the moving home stays the scene's origin.

#include "WorldFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(WorldThreads, AFrameSeesWholePlacementsWhileTelemetryWritesThem)
{
    TWorldFixture f(8, 47, 500);
    auto* mesh = f.Place<TGroundRelativeMesh>(8, 47.01, 500);
    const TVector3 a = mesh->Position();
    mesh->SetCoordinates(8.01, 47, 600);
    const TVector3 b = mesh->Position();
    f.Ground->SetCoordinates(8, 47, 500);

    std::atomic<bool> stop{false};
    std::thread telemetry([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 2)
                mesh->SetCoordinates(8, 47.01, 500);
            else
                mesh->SetCoordinates(8.01, 47, 600);
            f.Ground->SetAbsoluteAltitude(500);   // the home's altitude alone, as the setup page writes it
        }
    });
    int frames = 0, atA = 0, atB = 0;
    for (; frames < 2000; ++frames) {
        f.Frame();
        const TMatrix4& world = mesh->WorldSpaceTransformation();
        const TVector3 at{world.m[3][0], world.m[3][1], world.m[3][2]};
        const bool isA = Length(at - a) < 1e-6, isB = Length(at - b) < 1e-6;
        ASSERT_TRUE(isA || isB) << "frame " << frames << " drew the mesh between its places";
        atA += isA;
        atB += isB;
        const TMatrix4& ground = f.Ground->WorldSpaceTransformation();
        ASSERT_LT(Length({ground.m[3][0], ground.m[3][1], ground.m[3][2]}), 1e-6) << "the home left the origin";
    }
    stop = true;
    telemetry.join();
    EXPECT_GT(atA + atB, 0);
}
