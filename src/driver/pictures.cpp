/*
 * Loads a shared module at run time and hands out the table of drawing functions it exports. The
 * first call of pictures() tries the candidate places in order and keeps the outcome in
 * function-local statics, so later calls reuse the table, or throw again with the same reasons,
 * without another search.
 */
#include "driver/pictures.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace darvolune {

namespace {

// The folder of the running program, with its final separator; empty when unknown.
std::string programFolder() {
    std::vector<char> path(4096);
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return {};
    const std::string exe(path.data(), static_cast<std::size_t>(length));
    const std::size_t slash = exe.rfind('/');
    // For "/opt/bin/prog" the last slash is at 8, and substr(0, 9) gives "/opt/bin/".
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

const PictureFunctions* load(std::string& why) {
    std::vector<std::string> places;
    const std::string folder = programFolder();
    if (!folder.empty()) {
        places.push_back(folder + DARVOLUNE_PICTURES_MODULE);
        places.push_back(folder + DARVOLUNE_PICTURES_FROM_PROGRAM "/" DARVOLUNE_PICTURES_MODULE);
    }
    places.push_back(DARVOLUNE_PICTURES_BUILT);
    for (const std::string& place : places) {
        // An absent file adds nothing to why, which therefore collects only the files that exist
        // but were refused.
        if (access(place.c_str(), F_OK) != 0) continue;
        // RTLD_NOW makes an unresolved function fail here, while the next place can still be
        // tried, instead of at a later drawing call.
        void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* error = dlerror();
            why += "\n  " + (error != nullptr ? std::string(error) : place);
            continue;
        }
        using Entry = const PictureFunctions* (*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(module, kPictureEntry));
        const PictureFunctions* functions = entry != nullptr ? entry() : nullptr;
        if (functions == nullptr || functions->version != kPictureFunctionsVersion) {
            why += "\n  " + place + ": a pictures module of another build";
            dlclose(module);
            continue;
        }
        return functions;  // stays loaded for the rest of the process
    }
    if (why.empty()) {
        why = " " DARVOLUNE_PICTURES_MODULE " is neither beside the program, nor in " DARVOLUNE_PICTURES_FROM_PROGRAM
              " from it, nor at " DARVOLUNE_PICTURES_BUILT;
    }
    return nullptr;
}

}  // namespace

const PictureFunctions& pictures() {
    static std::once_flag once;
    static const PictureFunctions* functions = nullptr;
    static std::string why;
    // Concurrent first callers wait here, so functions and why are read below without a lock.
    std::call_once(once, [] { functions = load(why); });
    if (functions == nullptr) throw Failure("cannot load the pictures module:" + why);
    return *functions;
}

}  // namespace darvolune
