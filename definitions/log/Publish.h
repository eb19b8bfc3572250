// The kernel's private services as the log uses them: error publication and monitoring.
#pragma once

#include <string>

namespace HX {
class Context;
class Node;
}  // namespace HX

namespace ZEM::platform {

void PublishError(HX::Node& node, const std::string& text, const char* domain);
void PublishError(const HX::Context& context, const std::string& text, const char* domain);
bool IsMonitorEnabled(HX::Node& node);
void Monitor(HX::Node& node, const std::string& line, long rc);

}  // namespace ZEM::platform
