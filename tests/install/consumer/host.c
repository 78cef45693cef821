/* A stranger's host built against the installed headers: loads the module from OLM_MODULE and
   prints its build date, build time and format number (VwGetInfo 8, 9 and 7). */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <olmfilter/olmfilter.h>

int main(void) {
    void *module = dlopen(OLM_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 1;
    }
    void *symbol = dlsym(module, "VwGetInfo");
    if (symbol == NULL) {
        fprintf(stderr, "host: no VwGetInfo in %s\n", OLM_MODULE);
        return 1;
    }
    OlmGetInfoFn getInfo;
    memcpy(&getInfo, &symbol, sizeof getInfo); /* ISO C has no cast from object to function pointer */
    char date[12] = "", time[9] = "";
    uint16_t format = 0;
    if (getInfo(date, OLM_INFO_BUILD_DATE) != 1 || getInfo(time, OLM_INFO_BUILD_TIME) != 1 ||
        getInfo(&format, OLM_INFO_FORMAT) != 1) {
        fprintf(stderr, "host: VwGetInfo refused an id\n");
        return 1;
    }
    printf("%s %s %u\n", date, time, (unsigned)format);
    return dlclose(module);
}
