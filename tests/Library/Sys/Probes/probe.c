/* Does nothing: only its version block matters. */
int main(void)
{
    return 0;
}
