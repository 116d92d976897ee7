// Placeholder entry shim; the machine loader replaces it.
int wmain(int argc, wchar_t** argv);

int main() { return wmain(0, nullptr); }
