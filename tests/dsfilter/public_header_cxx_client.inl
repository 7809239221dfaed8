// The C++ client's body, included by a C++11 and a C++17 unit so each compiles it in its own
// language: the filter made by the module's class object, driven through the header alone.
static void run_cxx_header_client(void* get_class_object, HeaderClientResult* result) {
    typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
    result->clsid = &CLSID_TarveloResampler;
    result->iid = &IID_ISonrelSetting;
    result->language = __cplusplus;
    GetClassObject get = reinterpret_cast<GetClassObject>(get_class_object);
    IClassFactory* factory = nullptr;
    result->create = get(CLSID_TarveloResampler, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(result->create)) return;
    ISonrelSetting* settings = nullptr;
    result->create = factory->CreateInstance(nullptr, IID_ISonrelSetting, reinterpret_cast<void**>(&settings));
    factory->Release();
    if (FAILED(result->create)) return;
    result->set = settings->SetSetting(SONREL_SETTING_PTS_REGULATION, 7);
    result->get = settings->GetSetting(SONREL_SETTING_PTS_REGULATION, &result->value);
    result->unknown_id = settings->SetSetting(99, TRUE);
    settings->Release();
}
