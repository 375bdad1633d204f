// pluginhost/vst2/testplugin/ForeignMain.cpp — a library that a test plug-in without entry points depends on and
// that exports a symbol "main": a lookup of the legacy entry in the plug-in finds this one, which is not the
// plug-in's.
extern "C" __attribute__((visibility("default"))) void* foreignMain(void*) __asm__("main");

void* foreignMain(void*)
{
    return nullptr;
}
