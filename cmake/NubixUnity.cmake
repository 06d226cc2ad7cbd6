# nubix_unity(TARGET)
# Compiles TARGET's sources as unity units (batches of sources joined into one
# translation unit), so the coroutine and template machinery they share is
# parsed and instantiated once per batch. For libraries only: test sources
# are not joined, their tables of cases share names on purpose.
function(nubix_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  # GCC warns of types that use a source's anonymous namespace unless they
  # are in the main file, which in a unity unit the source no longer is.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# Test code compiles for a quick build and a usable debugger (-Og) in an
# optimised tree (half the time of -O2 there); the libraries it tests keep the
# tree's optimisation.
set(NUBIX_TEST_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-Og>)
