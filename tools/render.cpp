int main() { return 1; }  // placeholder: not written yet
