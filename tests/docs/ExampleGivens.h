// What the examples of README.md and docs/ take as given: the objects that their text introduces in words. Only
// declared: the examples are compiled, not linked.
#pragma once

#include <functional>
#include <iostream>
#include <vector>

#include "ZEM/Morvane.h"

extern ZEM::Commands& root;
extern ZEM::Parameters inputs, begin, command, end, data;
extern ZEM::Callbacks callbacks;
extern std::vector<ZEM::Parameters> frames;
extern std::function<long(const ZEM::Parameters&)> onAnswer, onEvent;

template <class... Shown>
void Show(const Shown&... shown);

struct Point {};
long Write(ZEM::Parameters& out, const Point& point);
Point* Read(const ZEM::Parameters& in);
