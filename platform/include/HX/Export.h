// Symbol visibility of Halvex: everything is hidden unless marked HX_API.
#pragma once

#define HX_API __attribute__((visibility("default")))
