#pragma once
// The media host's players from the players' libraries: each library is opened, its factory
// looked up and its preparation run (the 3D viewer's GL driver), on a worker at the first
// item that needs it; the paint that asked skips the item and the next one (asked for when
// the library is ready) makes the player.
#include "players/loader/player_loader.h"
#include "reader/pageview/media_host.h"

CMediaHost::Services LoaderMediaServices(players::PlayerLoader& loader);
