// registerModels — makes every record and entity class of the app known by
// name to the runtime, and every entity class to the store (so that objects
// of its entity are made as that class). Call once at start-up, before
// anything is fetched; calling again is harmless.
#pragma once

namespace app {

void registerModels();

}  // namespace app
