// The World panel: sky, day clock, sun, moon, stars and world bounds. The day
// clock runs every frame whether the panel is shown or not.
#pragma once

namespace halvek {

struct EditorState;
struct WorldSettings;

void drawWorldPanel(EditorState& state, float dt);

// The world clock: while the day-night cycle is on and a day lasts more than
// 0.01 minutes, the time of day moves on by dt seconds of editor time.
void advanceWorldClock(WorldSettings& world, float dt);

// Keeps Kill Z inside the scene's height range.
void clampKillZ(WorldSettings& world);

} // namespace halvek
