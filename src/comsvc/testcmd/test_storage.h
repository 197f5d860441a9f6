// The storage test commands of the `t` collection, registered at storage
// start-up.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Adds the storage tests to the test collection (after the file system is
 * up): 0, or the first failing registration's result. */
int storage_test_register(void);

#ifdef __cplusplus
}
#endif
