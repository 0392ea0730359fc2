/*
 * Keeps the table of cloud operations and turns one row plus named values into the pieces of a
 * request. A row is looked up by name, EndpointFields puts the given values into the row's wire
 * order, and EndpointPath fills the placeholders of the path from those fields. The path only
 * reads the fields, so a value used there, such as deviceKey, also stays in the list of fields.
 * The table is built once and then only read. A wrong operation or field name ends the process
 * instead of yielding an incomplete request.
 */
#include "client/CloudEndpoints.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/Fields.h"

namespace vantor {

namespace {

// A caller naming what is not there: a programming error.
[[noreturn]] void Misuse(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

std::string Quoted(std::string_view name) {
    return "'" + std::string(name) + "'";
}

// Rows are filled by position, so DevRegPersons has to spell out P::None to reach closeAfter. The
// order of the params is the wire order and need not match the path: DeletePhoto lists guid first
// although personGuid comes first in its path.
std::vector<TCloudEndpoint> MakeEndpoints() {
    using V = THttpVerb;
    using P = TCloudPayload;
    return {
        // Devices.
        {"CreateDevice", V::Post, "device", {"deviceKey", "name", "tag"}},
        {"QueryDevice", V::Get, "device/{deviceKey}", {"deviceKey"}, P::JsonText},
        {"UpdateDevice", V::Put, "device/{deviceKey}", {"deviceKey", "name", "tag"}},
        // These two with a doubled slash after the application id, as the cloud expects them.
        {"EnableDevice", V::Post, "/device/enabling", {"deviceKey"}},
        {"DisableDevice", V::Post, "/device/disabling", {"deviceKey"}},
        {"bindingDevice", V::Post, "device/binding", {"deviceKey"}},
        {"DeleteDevice", V::Delete, "device/{deviceKey}", {"deviceKey"}},
        {"SyncDevice", V::Post, "device/synchronization", {"deviceKey"}},
        {"DevRegPersons", V::Post, "device/{deviceKey}/people", {"deviceKey", "personGuids"}, P::None, true},
        {"DevDelPersons", V::Post, "device/{deviceKey}/people/delete", {"deviceKey", "personGuids"}},
        {"DevPersons", V::Get, "device/{deviceKey}/people", {"deviceKey"}},
        {"GetDevSetting", V::Get, "device/{deviceKey}/setting", {"deviceKey"}, P::JsonText},
        {"SetDevSetting",
         V::Put,
         "device/{deviceKey}/setting",
         {"deviceKey", "ttsModType", "ttsModContent", "displayModType", "displayModContent", "comModType",
          "comModContent", "recDisModType"}},
        {"PersonDevices", V::Post, "person/{guid}/devices", {"guid", "deviceKeys"}},
        {"DelPersonDevices", V::Post, "person/{guid}/devices/delete", {"guid", "deviceKeys"}},
        // Persons and photos.
        {"CreatePerson", V::Post, "person", {"name", "idNo", "phone"}, P::GuidAndJson},
        {"QueryPerson", V::Get, "person/{guid}", {"guid"}, P::JsonText},
        {"DeletePerson", V::Delete, "person/{guid}", {"guid"}},
        {"QueryPeople", V::Get, "people/{length}-{index}", {"length", "index"}},
        {"CreatePhoto", V::Post, "person/{guid}/face", {"guid", "img", "type"}, P::GuidAndJson},
        {"QueryPhoto", V::Get, "person/{guid}/faces", {"guid"}, P::JsonText},
        {"DeletePhoto", V::Delete, "person/{personGuid}/face/{guid}", {"guid", "personGuid"}},
        {"PhotoState", V::Get, "person/{personGuid}/face/{guid}/state", {"personGuid", "guid"}, P::JsonText},
        {"RegisterationState",
         V::Post,
         "person/{personGuid}/device/{deviceKey}/registeration/state",
         {"deviceKey", "personGuid"},
         P::Text},
        {"Registeration",
         V::Post,
         "person/{personGuid}/device/{deviceKey}/registeration",
         {"deviceKey", "personGuid", "taskId"}},
    };
}

}  // namespace

const std::vector<TCloudEndpoint>& CloudEndpoints() {
    // Built on the first call and never changed afterwards, so references to its rows stay valid
    // until the process ends.
    static const std::vector<TCloudEndpoint> endpoints = MakeEndpoints();
    return endpoints;
}

const TCloudEndpoint& CloudEndpoint(std::string_view name) {
    const auto& all = CloudEndpoints();
    // The match is exact, case included: bindingDevice is found only with its small b.
    const auto it = std::find_if(all.begin(), all.end(), [name](const auto& e) { return e.name == name; });
    if (it == all.end()) Misuse("no cloud operation " + Quoted(name));
    return *it;
}

TFields EndpointFields(const TCloudEndpoint& endpoint, TFields args) {
    // Every name is checked before a value is moved, so the abort message can still quote the
    // offending one.
    for (const auto& [name, value] : args)
        if (std::find(endpoint.params.begin(), endpoint.params.end(), name) == endpoint.params.end())
            Misuse("cloud operation " + Quoted(endpoint.name) + " has no field " + Quoted(name));
    TFields fields;
    fields.reserve(args.size());
    // The row drives the order, not the caller: for UpdateDevice, args of name then deviceKey come
    // out as deviceKey, name, and the absent tag is skipped. If a name is given twice, the first
    // value wins.
    for (const std::string_view param : endpoint.params)
        for (auto& arg : args)
            if (arg.first == param) {
                fields.push_back(std::move(arg));
                break;
            }
    return fields;
}

std::string EndpointPath(const TCloudEndpoint& endpoint, const TFields& fields) {
    const std::string_view path = endpoint.path;
    std::string out;
    size_t pos = 0;
    // For "people/{length}-{index}" with 20 and 0, the first pass appends "people/" and "20" and
    // moves pos past the brace, the second appends "-" and "0".
    for (size_t open; (open = path.find('{', pos)) != std::string_view::npos;) {
        const size_t close = path.find('}', open);
        const std::string_view name = path.substr(open + 1, close - open - 1);
        const auto field =
            std::find_if(fields.begin(), fields.end(), [name](const auto& f) { return f.first == name; });
        // An unclosed brace has to stop here too: close + 1 would wrap to 0 and the scan would
        // start over without end.
        if (close == std::string_view::npos || field == fields.end())
            Misuse("cloud operation " + Quoted(endpoint.name) + " has no value for " + Quoted(name));
        out.append(path.substr(pos, open - pos));
        out += QueryEncode(field->second);
        pos = close + 1;
    }
    // The text after the last placeholder, or the whole path when it has none.
    out.append(path.substr(pos));
    return out;
}

}  // namespace vantor
