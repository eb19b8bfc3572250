/*
 * Passes each call on unchanged to HX::PrivateServices, so that Log.cpp can work through
 * Publish.h, which only forward-declares Node and Context, and needs no include of the private
 * services' header itself.
 */
#include "definitions/log/Publish.h"

#include "HX/Context.h"
#include "HX/Node.h"
#include "HX/PrivateServices.h"

namespace ZEM::platform {

void PublishError(HX::Node& node, const std::string& text, const char* domain) {
  HX::PrivateServices::PublishError(node, text, domain);
}

void PublishError(const HX::Context& context, const std::string& text, const char* domain) {
  HX::PrivateServices::PublishError(context, text, domain);
}

bool IsMonitorEnabled(HX::Node& node) { return HX::PrivateServices::IsMonitorEnabled(node); }

void Monitor(HX::Node& node, const std::string& line, long rc) { HX::PrivateServices::Monitor(node, line, rc); }

}  // namespace ZEM::platform
