// Symbol visibility of Morvane: everything is hidden unless marked.
#pragma once

/// Part of the exported interface of libMorvane.
#define ZEM_API __attribute__((visibility("default")))

/// A plain-named entry point that the repository resolves by name (factories, hooks).
#define ZEM_ENTRY extern "C" __attribute__((visibility("default")))

/// An internal class that stays reachable from the project's own test suites. Not part of the exported interface:
/// no exported header names it and hosts must not use it.
#define ZEM_INTERNAL __attribute__((visibility("default")))
