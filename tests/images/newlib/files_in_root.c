/* Files through semihosting: one written and read back inside the root, one outside refused. */
#include <stdio.h>
#include <string.h>

int main(void)
{
    FILE* out = fopen("note.txt", "w");
    if (!out) return 1;
    fputs("kept inside\n", out);
    fclose(out);
    char line[32] = "";
    FILE* in = fopen("note.txt", "r");
    if (!in || !fgets(line, sizeof line, in)) return 2;
    fclose(in);
    printf("read back: %s", line);
    printf("outside: %s\n", fopen("../escaped.txt", "w") ? "opened" : "refused");
    return strcmp(line, "kept inside\n") == 0 ? 0 : 4;
}
