// Stands in for the executor in the load figures: ends at once, leaving the stored task alone.
int main()
{
    return 0;
}
