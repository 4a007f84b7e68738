#pragma once
// The display's GL driver and the viewer's shaders made ready ahead of the viewer's window.
// The first GL call a process makes on a display loads the GL vendor library and the driver,
// and a software renderer compiles each shader and render state at its first draw; each takes
// longer than a frame, and the viewer's canvas and first frame would pay them on the UI
// thread. Run on a worker, these pay them over a display connection of their own, which is
// kept open to the end of the process so that the driver stays loaded; what the renderer
// compiled is found again by the canvas's context through the driver's shader cache.

namespace model3d {

class CModelViewerApp;

// Loads the driver and makes, draws with and drops one GL 3.3 core context on the calling
// thread; runs once a process (later calls return the first answer at once). False when
// there is no display or it offers no such context; the viewer then finds the same itself.
bool WarmGlDriver();

// Draws one frame of `viewer`'s loaded model and overlay with a renderer of its own into a
// buffer off the screen, on the calling thread, leaving `viewer` as it was (its scene
// and overlay are only read). False when the driver could not be readied or the frame could
// not be drawn. Calls from several threads take turns.
bool WarmFirstFrame(const CModelViewerApp& viewer);

}  // namespace model3d
