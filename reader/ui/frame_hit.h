#pragma once
// Where a press on a window's skinned border or band acts: the part of the frame it touches.
enum class FrameHit { Client, Caption, Left, Right, Bottom, TopLeft, TopRight, BottomLeft, BottomRight, Top };
