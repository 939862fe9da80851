/*
 * Checks allocation and release through callbacks supplied by the caller. The fixture installs
 * callbacks that count their calls and can be told to fail, and the tests compare those counts
 * with the pointer the routines hand back or clear. The counters and the failure flag are globals
 * because the callbacks receive no context argument, so SetUp has to reset them before each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/mp4mux_callbacks.h"
#include "common/mp4mux_common.h"

namespace {

int g_allocs;
int g_frees;
bool g_failAlloc;

void* countAlloc(size_t n) {
  if (g_failAlloc) return nullptr;
  ++g_allocs;
  // Not zeroed on purpose: the routine must fill it.
  void* p = malloc(n);
  memset(p, 0xA5, n);
  return p;
}
void countFree(void* p) {
  ++g_frees;
  free(p);
}
void* fill(void* d, int b, size_t n) { return memset(d, b, n); }

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_allocs = g_frees = 0;
    g_failAlloc = false;
    mem.pfnAlloc = countAlloc;
    mem.pfnFree = countFree;
    mem.pfnFill = fill;
    mp4mux_clear_last_error(&err);
  }
  MemCallbacks mem{};
  LastError err{};
};

TEST_F(MemoryTest, AllocatesZeroFilledAndFrees) {
  void* p = nullptr;
  ASSERT_EQ(mp4mux_get_allocated_data(&mem, &err, 32, &p), 0);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<uint8_t*>(p)[i], 0);
  // Release takes the address of the pointer and sets it to null, which is why the second call
  // finds nothing to free and g_frees stays at 1.
  EXPECT_EQ(mp4mux_clear_allocated_data(&mem, &p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_frees, 1);
  EXPECT_EQ(mp4mux_clear_allocated_data(&mem, &p), 0);  // already none
  EXPECT_EQ(g_frees, 1);
}

TEST_F(MemoryTest, ArgumentChecks) {
  void* p = nullptr;
  EXPECT_EQ(mp4mux_get_allocated_data(nullptr, &err, 8, &p), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_get_allocated_data(&mem, nullptr, 8, &p), AV_ERR_NULL_POINTER);
  // The size is looked at before the output pointer: 0 bytes with no pointer succeeds, while 8
  // bytes with none is an error.
  EXPECT_EQ(mp4mux_get_allocated_data(&mem, &err, 0, nullptr), 0);
  EXPECT_EQ(mp4mux_get_allocated_data(&mem, &err, -4, &p), 0);
  EXPECT_EQ(mp4mux_get_allocated_data(&mem, &err, 8, nullptr), AV_ERR_NULL_POINTER);
  EXPECT_EQ(g_allocs, 0);
  EXPECT_EQ(mp4mux_clear_allocated_data(nullptr, &p), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_clear_data_memory(nullptr, &p, 1), AV_ERR_NULL_POINTER);
  EXPECT_EQ(mp4mux_clear_data_memory(&mem, nullptr, 1), AV_ERR_NULL_POINTER);
}

TEST_F(MemoryTest, FailedAllocationIsRecorded) {
  g_failAlloc = true;
  void* p = nullptr;
  EXPECT_EQ(mp4mux_get_allocated_data(&mem, &err, 8, &p), AV_ERR_INSUFFICIENT_MEMORY);
  EXPECT_STREQ(err.szText, "Insufficient memory to re-allocate (get_allocated_data)");
  EXPECT_EQ(p, nullptr);
}

TEST_F(MemoryTest, ClearDataMemoryHonoursFlag) {
  void* p = nullptr;
  ASSERT_EQ(mp4mux_get_allocated_data(&mem, &err, 8, &p), 0);
  // With a flag of 0 the call succeeds but leaves the block and the pointer alone, so the block
  // still has to be released by the next call.
  EXPECT_EQ(mp4mux_clear_data_memory(&mem, &p, 0), 0);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(mp4mux_clear_data_memory(&mem, &p, 1), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_frees, 1);
}

}  // namespace
