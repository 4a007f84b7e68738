// libcurl opened at the first request instead of at program start: a reader that opens only
// books on disk never maps libcurl and the TLS, HTTP/2, SSH and directory libraries it brings.
// This library is not linked against libcurl; the curl functions it calls are defined here
// (hidden, so they never stand in for another module's curl) and forward to the real ones,
// looked up once when the first is called. When libcurl cannot be loaded every call fails
// the way curl reports a failed start (CURLE_FAILED_INIT, a null handle), and the error text
// names the library and why.
//
// The library links with --no-undefined: a curl function called here for the first time fails
// the build until it gets its line below.
#define CURL_DISABLE_TYPECHECK 1  // the checking macros would take the definitions below apart
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>
#include <type_traits>

namespace {

struct CurlApi {
    std::string error;
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    void (*easy_reset)(CURL*) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    void (*free)(void*) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    CURLU* (*url)() = nullptr;
    void (*url_cleanup)(CURLU*) = nullptr;
    CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
    CURLSH* (*share_init)() = nullptr;
    CURLSHcode (*share_cleanup)(CURLSH*) = nullptr;
    CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
};

CurlApi Load() {
    CurlApi a;
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        a.error = std::string("libcurl could not be loaded: ") + (why ? why : "unknown error");
        return a;
    }
    bool complete = true;
    const auto get = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        if (!fn && complete) {
            complete = false;
            a.error = std::string("libcurl has no ") + name;
        }
    };
    get(a.global_init, "curl_global_init");
    get(a.easy_init, "curl_easy_init");
    get(a.easy_cleanup, "curl_easy_cleanup");
    get(a.easy_reset, "curl_easy_reset");
    get(a.easy_perform, "curl_easy_perform");
    get(a.easy_setopt, "curl_easy_setopt");
    get(a.easy_getinfo, "curl_easy_getinfo");
    get(a.easy_strerror, "curl_easy_strerror");
    get(a.free, "curl_free");
    get(a.slist_append, "curl_slist_append");
    get(a.slist_free_all, "curl_slist_free_all");
    get(a.url, "curl_url");
    get(a.url_cleanup, "curl_url_cleanup");
    get(a.url_get, "curl_url_get");
    get(a.url_set, "curl_url_set");
    get(a.share_init, "curl_share_init");
    get(a.share_cleanup, "curl_share_cleanup");
    get(a.share_setopt, "curl_share_setopt");
    if (!complete) {
        // A library without every function is not used at all (the library stays loaded).
        CurlApi none;
        none.error = a.error;
        return none;
    }
    return a;
}

const CurlApi& Api() {
    static const CurlApi api = Load();  // thread-safe, once
    return api;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return Api().global_init ? Api().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return Api().easy_init ? Api().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* handle) {
    if (handle && Api().easy_cleanup) Api().easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
    if (handle && Api().easy_reset) Api().easy_reset(handle);
}

CURLcode curl_easy_perform(CURL* handle) { return Api().easy_perform ? Api().easy_perform(handle) : CURLE_FAILED_INIT; }

// The one argument after the option has the type its number's range gives, as curl reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    if (!Api().easy_setopt) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) rc = Api().easy_setopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT) rc = Api().easy_setopt(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T) rc = Api().easy_setopt(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB) rc = Api().easy_setopt(handle, option, va_arg(args, curl_off_t));
    else rc = Api().easy_setopt(handle, option, va_arg(args, void*));
    va_end(args);
    return rc;
}

// Every information item is read into the one pointer given.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    if (!Api().easy_getinfo) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return Api().easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
    if (Api().easy_strerror) return Api().easy_strerror(code);
    return Api().error.c_str();
}

void curl_free(void* p) {
    if (p && Api().free) Api().free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return Api().slist_append ? Api().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (list && Api().slist_free_all) Api().slist_free_all(list);
}

CURLU* curl_url() { return Api().url ? Api().url() : nullptr; }

void curl_url_cleanup(CURLU* url) {
    if (url && Api().url_cleanup) Api().url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
    return Api().url_get ? Api().url_get(url, part, out, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
    return Api().url_set ? Api().url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLSH* curl_share_init() { return Api().share_init ? Api().share_init() : nullptr; }

CURLSHcode curl_share_cleanup(CURLSH* share) {
    return Api().share_cleanup ? Api().share_cleanup(share) : CURLSHE_NOT_BUILT_IN;
}

// Data kinds are ints, the lock functions function pointers, the user data a pointer.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    if (!Api().share_setopt) return CURLSHE_NOT_BUILT_IN;
    va_list args;
    va_start(args, option);
    CURLSHcode rc;
    switch (option) {
        case CURLSHOPT_SHARE:
        case CURLSHOPT_UNSHARE: rc = Api().share_setopt(share, option, va_arg(args, int)); break;
        case CURLSHOPT_LOCKFUNC:
        case CURLSHOPT_UNLOCKFUNC: rc = Api().share_setopt(share, option, va_arg(args, void (*)())); break;
        default: rc = Api().share_setopt(share, option, va_arg(args, void*)); break;
    }
    va_end(args);
    return rc;
}

}  // extern "C"
