// What the tests reach of the kernel beyond the exported headers.
#pragma once

#define HX_KERNEL_TESTED __attribute__((visibility("default")))
