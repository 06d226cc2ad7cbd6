# Precompiled headers shared within a build tree, and unity builds of the
# libraries.
#
# nubix_pch holds the third-party headers that cost most to parse (Asio's
# coroutine machinery, fmt, tl::expected) and the standard headers they pull
# in; every library, benchmark and fuzz target reuses it, so a tree parses
# them once. (Not simdjson: in an unoptimised tree its header leaves
# references to its library in every unit, and only the json package links
# it.) nubix_test_pch adds GoogleTest for the test binaries.
# Reuse needs the same compile options everywhere in a tree: the sanitizer and
# warning options are set for the whole tree, and so are Asio's definitions.

set(NUBIX_PCH_HEADERS
  <asio/any_io_executor.hpp>
  <asio/awaitable.hpp>
  <asio/bind_cancellation_slot.hpp>
  <asio/bind_executor.hpp>
  <asio/cancellation_signal.hpp>
  <asio/co_spawn.hpp>
  <asio/connect.hpp>
  <asio/detached.hpp>
  <asio/dispatch.hpp>
  <asio/experimental/as_tuple.hpp>
  <asio/experimental/awaitable_operators.hpp>
  <asio/experimental/concurrent_channel.hpp>
  <asio/io_context.hpp>
  <asio/ip/tcp.hpp>
  <asio/post.hpp>
  <asio/read.hpp>
  <asio/steady_timer.hpp>
  <asio/strand.hpp>
  <asio/this_coro.hpp>
  <asio/use_awaitable.hpp>
  <asio/use_future.hpp>
  <asio/write.hpp>
  <fmt/format.h>
  <tl/expected.hpp>
  <chrono>
  <filesystem>
  <functional>
  <memory>
  <mutex>
  <optional>
  <string>
  <string_view>
  <thread>
  <vector>)

# Test code compiles for a quick build and a usable debugger (-Og) in an
# optimised tree (half the time of -O2 there); the libraries it tests keep the
# tree's optimisation.
set(NUBIX_TEST_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-Og>)

# Defines nubix_pch (and nubix_test_pch when GoogleTest was found). The
# definitions that fmt asks of its users hold for the whole directory that
# calls it, like Asio's.
macro(nubix_precompiled_headers)
  get_target_property(fmt_definitions fmt::fmt INTERFACE_COMPILE_DEFINITIONS)
  if(fmt_definitions)
    add_compile_definitions(${fmt_definitions})
  endif()
  nubix_precompiled_header_targets()
endmacro()

function(nubix_precompiled_header_targets)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/nubix_pch.cpp CONTENT "// the precompiled headers' own unit\n")
  add_library(nubix_pch OBJECT ${CMAKE_BINARY_DIR}/nubix_pch.cpp)
  target_link_libraries(nubix_pch PRIVATE nubix_asio fmt::fmt tl::expected)
  target_precompile_headers(nubix_pch PRIVATE ${NUBIX_PCH_HEADERS})
  if(TARGET GTest::gmock)
    add_library(nubix_test_pch OBJECT ${CMAKE_BINARY_DIR}/nubix_pch.cpp)
    target_link_libraries(nubix_test_pch PRIVATE nubix_asio fmt::fmt tl::expected GTest::gmock)
    target_precompile_headers(nubix_test_pch PRIVATE ${NUBIX_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)
    target_compile_options(nubix_test_pch PRIVATE ${NUBIX_TEST_OPTIONS})
  endif()
endfunction()

# nubix_compile_fast(TARGET PCH [UNITY])
# TARGET reuses the precompiled header PCH; with UNITY its sources compile as
# unity units (batches of sources joined into one translation unit), so the
# coroutine and template machinery they share is instantiated once per batch.
# Test sources are not joined: their tables of cases share names on purpose.
function(nubix_compile_fast target pch)
  cmake_parse_arguments(P "UNITY" "" "" ${ARGN})
  target_precompile_headers(${target} REUSE_FROM ${pch})
  if(P_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    # GCC warns of types that use a source's anonymous namespace unless they
    # are in the main file, which in a unity unit the source no longer is.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
