// libcurl and the TLS, HTTP/2 and authentication libraries it brings (about thirty) are loaded
// when the first call into libcurl is made, not when the application starts: command-line paths
// such as `--version` never need them. The functions below are the libcurl API this
// application uses; each forwards to the real function of the library opened on first use.
// Opening it also runs libcurl's global set-up, once and before any thread can reach the library
// through these functions (the set-up is not thread-safe), so callers never run it themselves.
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/RequiredLibrary.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

// curl_easy_setopt and curl_easy_getinfo take one argument after the option: a long, a
// curl_off_t, an object pointer or a function pointer. On the System V ABIs (x86-64, AArch64)
// each of them travels in one 64-bit integer slot, so reading it as a pointer and passing it on
// hands the callee exactly the bits the caller passed.
static_assert(sizeof(void *) == 8 && sizeof(long) == 8 && sizeof(curl_off_t) == 8,
              "libcurl variadic arguments are forwarded as 64-bit values");
#if !defined(__linux__) || !(defined(__x86_64__) || defined(__aarch64__))
#error "forwarding libcurl's variadic functions needs a 64-bit System V ABI"
#endif

namespace {

namespace RequiredLibrary = Quarvex::RequiredLibrary;

struct CurlApi
{
    CURLcode (*globalInit)(long) = nullptr;
    void (*globalCleanup)() = nullptr;
    CURL *(*easyInit)() = nullptr;
    void (*easyCleanup)(CURL *) = nullptr;
    void (*easyReset)(CURL *) = nullptr;
    CURLcode (*easyPerform)(CURL *) = nullptr;
    CURLcode (*easySetopt)(CURL *, CURLoption, ...) = nullptr;
    CURLcode (*easyGetinfo)(CURL *, CURLINFO, ...) = nullptr;
    const char *(*easyStrerror)(CURLcode) = nullptr;
    curl_slist *(*slistAppend)(curl_slist *, const char *) = nullptr;
    void (*slistFreeAll)(curl_slist *) = nullptr;
    curl_mime *(*mimeInit)(CURL *) = nullptr;
    void (*mimeFree)(curl_mime *) = nullptr;
    curl_mimepart *(*mimeAddpart)(curl_mime *) = nullptr;
    CURLcode (*mimeName)(curl_mimepart *, const char *) = nullptr;
    CURLcode (*mimeFilename)(curl_mimepart *, const char *) = nullptr;
    CURLcode (*mimeType)(curl_mimepart *, const char *) = nullptr;
    CURLcode (*mimeData)(curl_mimepart *, const char *, size_t) = nullptr;
};

/// How the messages name the library.
constexpr const char *kName = "libcurl";

/// Set once the library is open and set up: the global clean-up has nothing to do before.
std::atomic<bool> g_opened{false};

/// The library, opened and set up once on first use (thread-safe). A missing libcurl is a broken
/// installation: it is reported and the process stops, as a failed load at start-up would. A
/// failed global set-up is logged; the handles libcurl then refuses to make fail each request.
const CurlApi &curl()
{
    static CurlApi api;
    static std::once_flag opened;
    std::call_once(opened, [] {
        void *library = RequiredLibrary::open("libcurl.so.4", kName);
        CurlApi a;
        RequiredLibrary::bind(library, a.globalInit, "curl_global_init", kName);
        RequiredLibrary::bind(library, a.globalCleanup, "curl_global_cleanup", kName);
        RequiredLibrary::bind(library, a.easyInit, "curl_easy_init", kName);
        RequiredLibrary::bind(library, a.easyCleanup, "curl_easy_cleanup", kName);
        RequiredLibrary::bind(library, a.easyReset, "curl_easy_reset", kName);
        RequiredLibrary::bind(library, a.easyPerform, "curl_easy_perform", kName);
        RequiredLibrary::bind(library, a.easySetopt, "curl_easy_setopt", kName);
        RequiredLibrary::bind(library, a.easyGetinfo, "curl_easy_getinfo", kName);
        RequiredLibrary::bind(library, a.easyStrerror, "curl_easy_strerror", kName);
        RequiredLibrary::bind(library, a.slistAppend, "curl_slist_append", kName);
        RequiredLibrary::bind(library, a.slistFreeAll, "curl_slist_free_all", kName);
        RequiredLibrary::bind(library, a.mimeInit, "curl_mime_init", kName);
        RequiredLibrary::bind(library, a.mimeFree, "curl_mime_free", kName);
        RequiredLibrary::bind(library, a.mimeAddpart, "curl_mime_addpart", kName);
        RequiredLibrary::bind(library, a.mimeName, "curl_mime_name", kName);
        RequiredLibrary::bind(library, a.mimeFilename, "curl_mime_filename", kName);
        RequiredLibrary::bind(library, a.mimeType, "curl_mime_type", kName);
        RequiredLibrary::bind(library, a.mimeData, "curl_mime_data", kName);
        const CURLcode setUp = a.globalInit(CURL_GLOBAL_ALL);
        if (setUp != CURLE_OK)
            QVX_LOG_ERROR("Network", "libcurl's global set-up failed: {}", a.easyStrerror(setUp));
        api = a;
        g_opened = true;
    });
    return api;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    return curl().globalInit(flags);
}

void curl_global_cleanup(void)
{
    // A process that never sent a request never opened the library: nothing to clean up.
    if (g_opened)
        curl().globalCleanup();
}

CURL *curl_easy_init(void)
{
    return curl().easyInit();
}

void curl_easy_cleanup(CURL *handle)
{
    curl().easyCleanup(handle);
}

void curl_easy_reset(CURL *handle)
{
    curl().easyReset(handle);
}

CURLcode curl_easy_perform(CURL *handle)
{
    return curl().easyPerform(handle);
}

// The header defines both names as macros (for its type checks); the parentheses name the
// functions themselves.
CURLcode(curl_easy_setopt)(CURL *handle, CURLoption option, ...)
{
    va_list arguments;
    va_start(arguments, option);
    void *value = va_arg(arguments, void *);
    va_end(arguments);
    return curl().easySetopt(handle, option, value);
}

CURLcode(curl_easy_getinfo)(CURL *handle, CURLINFO info, ...)
{
    va_list arguments;
    va_start(arguments, info);
    void *target = va_arg(arguments, void *);
    va_end(arguments);
    return curl().easyGetinfo(handle, info, target);
}

const char *curl_easy_strerror(CURLcode code)
{
    return curl().easyStrerror(code);
}

curl_slist *curl_slist_append(curl_slist *list, const char *text)
{
    return curl().slistAppend(list, text);
}

void curl_slist_free_all(curl_slist *list)
{
    curl().slistFreeAll(list);
}

curl_mime *curl_mime_init(CURL *handle)
{
    return curl().mimeInit(handle);
}

void curl_mime_free(curl_mime *mime)
{
    curl().mimeFree(mime);
}

curl_mimepart *curl_mime_addpart(curl_mime *mime)
{
    return curl().mimeAddpart(mime);
}

CURLcode curl_mime_name(curl_mimepart *part, const char *name)
{
    return curl().mimeName(part, name);
}

CURLcode curl_mime_filename(curl_mimepart *part, const char *name)
{
    return curl().mimeFilename(part, name);
}

CURLcode curl_mime_type(curl_mimepart *part, const char *type)
{
    return curl().mimeType(part, type);
}

CURLcode curl_mime_data(curl_mimepart *part, const char *data, size_t size)
{
    return curl().mimeData(part, data, size);
}

}  // extern "C"
