# The tests built and run under ThreadSanitizer: the code that runs threads (the pool,
# the pyramid, the products' passes) and both products rendering through the modules.
TSAN_TARGETS="test_worker_pool test_tiled_image test_render test_render_driver test_grain_wreck test_grain_wreck_kernel test_strict_host"
