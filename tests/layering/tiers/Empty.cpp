// Defines a single function that returns 0 and includes nothing.
int tierCheckSymbol() { return 0; }
