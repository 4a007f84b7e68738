// model3d_parse: reads .x models for the viewer, so that a model the reading library cannot
// cope with takes down a process of this program, never the reader. The reader starts it with
// its end of a connection as descriptor 3 and keeps it while it runs (see model_import.h).
#include "players/model3d/core/model_import.h"

int main() { return model3d::ServeModelRequests(3); }
