// Placeholder translation unit until the kelo modules land.
namespace {
[[maybe_unused]] int kelopack_placeholder = 0;
}
