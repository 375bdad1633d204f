// A shared library that stands for a plug-in's executable in the bundle tests: one exported entry.
extern "C" __attribute__((visibility("default"))) int pluginhostTestEntry()
{
    return 42;
}
