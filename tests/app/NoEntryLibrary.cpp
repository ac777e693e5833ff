// A loadable library without the interpreter bridge's entry, for the start-up tests.
extern "C" int noEntryLibraryAnswer()
{
    return 42;
}
