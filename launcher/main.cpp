// Hands the process arguments to the application library and returns its exit code.
extern "C" int start(int argc, char **argv);

int main(int argc, char **argv)
{
    return start(argc, argv);
}
