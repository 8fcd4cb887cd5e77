/* The least a process can be: the yardstick for starting one. */
int main(void) { return 0; }
