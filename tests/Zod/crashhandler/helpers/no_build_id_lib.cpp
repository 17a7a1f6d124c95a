// A shared library linked without a build id, loaded by the image list tests.
extern "C" int zod_no_build_id_function(int x) { return x + 1; }
