// Linked with the whole of one quarvel library and only the libraries below
// it: a function of the library that calls into a higher one leaves an
// undefined symbol, and this program does not link.
int main()
{
	return 0;
}
